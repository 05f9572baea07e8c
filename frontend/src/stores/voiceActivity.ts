// The current voice level, shared by every window of the app: the voice
// features report it, the orb renderers draw it.

export type VoiceSource = 'user' | 'ai' | 'idle';

export interface VoiceActivity {
  level: number;
  source: VoiceSource;
  timestamp: number;
}

const CHANNEL_NAME = 'zorvi-voice-activity';
const MIN_POST_INTERVAL_MS = 33;
const SOURCES: readonly VoiceSource[] = ['user', 'ai', 'idle'];

let current: VoiceActivity = { level: 0, source: 'idle', timestamp: 0 };
const listeners = new Set<(activity: VoiceActivity) => void>();
let channel: BroadcastChannel | null = null;
let lastPostAt = -Infinity;
let heldTimer: ReturnType<typeof setTimeout> | null = null;
let held: VoiceActivity | null = null;

function notify(): void {
  for (const listener of [...listeners]) {
    try {
      listener(current);
    } catch (err) {
      console.error('[voice] activity listener failed', err);
    }
  }
}

function isValid(data: unknown): data is VoiceActivity {
  if (typeof data !== 'object' || data === null) return false;
  const { level, source, timestamp } = data as Record<string, unknown>;
  return (
    SOURCES.includes(source as VoiceSource) &&
    typeof level === 'number' &&
    Number.isFinite(level) &&
    typeof timestamp === 'number' &&
    Number.isFinite(timestamp)
  );
}

function openChannel(): BroadcastChannel | null {
  if (channel || typeof BroadcastChannel === 'undefined') return channel;
  channel = new BroadcastChannel(CHANNEL_NAME);
  channel.onmessage = (event: MessageEvent) => {
    const data: unknown = event.data;
    if (!isValid(data) || data.timestamp < current.timestamp) return;
    current = { level: data.level, source: data.source, timestamp: data.timestamp };
    notify();
  };
  return channel;
}

function post(activity: VoiceActivity): void {
  lastPostAt = Date.now();
  try {
    openChannel()?.postMessage(activity);
  } catch {
    // Another window simply does not see this report.
  }
}

function cancelHeld(): void {
  if (heldTimer !== null) clearTimeout(heldTimer);
  heldTimer = null;
  held = null;
}

export function reportVoiceActivity(level: number, source: VoiceSource): void {
  const normalised =
    source === 'idle' || typeof level !== 'number' || Number.isNaN(level)
      ? 0
      : Math.min(1, Math.max(0, level));
  current = { level: normalised, source, timestamp: Date.now() };
  notify();

  if (source === 'idle') {
    cancelHeld();
    post(current);
    return;
  }
  const wait = lastPostAt + MIN_POST_INTERVAL_MS - Date.now();
  if (wait <= 0 && heldTimer === null) {
    post(current);
    return;
  }
  // Within the interval: hold the latest report and post it when the interval ends.
  held = current;
  heldTimer ??= setTimeout(
    () => {
      heldTimer = null;
      if (held) post(held);
      held = null;
    },
    Math.max(0, wait),
  );
}

export function onVoiceActivity(listener: (activity: VoiceActivity) => void): () => void {
  openChannel();
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function getVoiceActivity(): VoiceActivity {
  return current;
}
