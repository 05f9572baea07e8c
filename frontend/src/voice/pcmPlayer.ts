// Gap-free playback of the answer audio: each decoded slice starts exactly
// where the previous one ends; a barge-in stops everything at once.

import { createAudioContext } from './micCapture';
import { VOICE_SAMPLE_RATE, decodePcmFrame, rms } from './pcm';

export interface PcmPlayerEvents {
  /** A slice was queued; `level` is its RMS × 3.5, at most 1. */
  onLevel?: (level: number) => void;
  /** Playback ran out or was stopped. */
  onIdle?: () => void;
}

export class PcmPlayer {
  private context: AudioContext | null = null;
  private nextStart = 0;
  private readonly playing = new Set<AudioBufferSourceNode>();
  private stoppedCount = 0;

  constructor(private readonly events: PcmPlayerEvents = {}) {}

  get isPlaying(): boolean {
    return this.playing.size > 0;
  }

  /** How many times playback was cut short while it was playing. */
  get interruptions(): number {
    return this.stoppedCount;
  }

  /**
   * Creates the audio context now: called from the user's click, so that a
   * browser's autoplay rule lets the answer sound later.
   */
  prepare(): void {
    this.context ??= createAudioContext(VOICE_SAMPLE_RATE);
    void this.context.resume().catch(() => undefined);
  }

  /** Queues one Base64 PCM slice after what is already queued. Answers false for a broken slice. */
  enqueue(audio: string): boolean {
    let samples: Float32Array;
    try {
      samples = decodePcmFrame(audio);
    } catch {
      return false;
    }
    if (samples.length === 0) return false;
    this.context ??= createAudioContext(VOICE_SAMPLE_RATE);
    const context = this.context;
    void context.resume().catch(() => undefined);
    const buffer = context.createBuffer(1, samples.length, VOICE_SAMPLE_RATE);
    buffer.getChannelData(0).set(samples);
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    const startAt = Math.max(context.currentTime, this.nextStart);
    source.start(startAt);
    this.nextStart = startAt + buffer.duration;
    this.playing.add(source);
    source.onended = () => {
      this.playing.delete(source);
      if (this.playing.size === 0) this.events.onIdle?.();
    };
    this.events.onLevel?.(Math.min(1, rms(samples) * 3.5));
    return true;
  }

  /** Stops every queued and sounding slice at once. */
  stop(): void {
    if (this.playing.size > 0) this.stoppedCount += 1;
    const sources = [...this.playing];
    this.playing.clear();
    for (const source of sources) {
      source.onended = null;
      try {
        source.stop();
      } catch {
        // Not started yet or already ended.
      }
      source.disconnect();
    }
    this.nextStart = 0;
    this.events.onIdle?.();
  }

  /** Stops and releases the audio context. */
  close(): void {
    this.stop();
    const context = this.context;
    this.context = null;
    if (context) void context.close().catch(() => undefined);
  }
}
