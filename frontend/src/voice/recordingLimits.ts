// When voice input stops by itself: after 3 s of silence or 60 s in all.

export const SILENCE_LIMIT_MS = 3_000;
export const LENGTH_LIMIT_MS = 60_000;
/** Input whose RMS exceeds this counts as sound and restarts the silence timer. */
export const SOUND_RMS = 0.02;
export const ELAPSED_TICK_MS = 200;

export type StopReason = 'silence' | 'length';

export class RecordingLimits {
  private lastSoundAt: number;

  constructor(private readonly startedAt: number) {
    this.lastSoundAt = startedAt;
  }

  /** Feeds one level measurement; answers why recording must stop now, if it must. */
  observe(level: number, now: number): StopReason | null {
    if (level > SOUND_RMS) this.lastSoundAt = now;
    if (now - this.startedAt >= LENGTH_LIMIT_MS) return 'length';
    if (now - this.lastSoundAt >= SILENCE_LIMIT_MS) return 'silence';
    return null;
  }

  elapsed(now: number): number {
    return Math.max(0, now - this.startedAt);
  }
}

/** Elapsed time as m:ss. */
export function formatElapsed(ms: number): string {
  const seconds = Math.floor(Math.max(0, ms) / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

/** The meter's level: min(1, 3 × RMS). */
export function meterLevel(rmsValue: number): number {
  return Math.min(1, 3 * rmsValue);
}
