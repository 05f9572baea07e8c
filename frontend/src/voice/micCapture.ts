// Microphone capture in fixed blocks, delivered at the voice rate (24 kHz)
// whatever rate the device or audio context runs at.

import { StreamResampler, VOICE_SAMPLE_RATE } from './pcm';

export const CAPTURE_BLOCK = 4096;

export interface MicCapture {
  /** The rate the audio context actually runs at. */
  readonly contextRate: number;
  stop(): void;
}

type AudioContextClass = typeof AudioContext;

function audioContextClass(): AudioContextClass | null {
  const w = window as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  return w.AudioContext ?? w.webkitAudioContext ?? null;
}

/** A context at `rate` when the platform allows one, else at its own rate. */
export function createAudioContext(rate: number = VOICE_SAMPLE_RATE): AudioContext {
  const Context = audioContextClass();
  if (!Context) throw new Error('Web Audio is not available');
  try {
    return new Context({ sampleRate: rate });
  } catch {
    return new Context();
  }
}

export function isPermissionError(err: unknown): boolean {
  return err instanceof DOMException && (err.name === 'NotAllowedError' || err.name === 'SecurityError');
}

/** Why the microphone could not be opened, as far as the engine tells. */
export type MicrophoneFailure = 'denied' | 'noDevice' | 'busy' | 'unavailable' | 'other';

export class MicrophoneUnavailableError extends Error {
  constructor() {
    super('Microphone capture is not available');
    this.name = 'MicrophoneUnavailableError';
  }
}

export function microphoneFailure(err: unknown): MicrophoneFailure {
  if (isPermissionError(err)) return 'denied';
  if (err instanceof MicrophoneUnavailableError) return 'unavailable';
  const name = err instanceof Error || err instanceof DOMException ? err.name : '';
  if (name === 'NotFoundError' || name === 'OverconstrainedError' || name === 'DevicesNotFoundError')
    return 'noDevice';
  if (name === 'NotReadableError' || name === 'TrackStartError' || name === 'AbortError') return 'busy';
  return 'other';
}

export async function openMicrophone(constraints: MediaTrackConstraints): Promise<MediaStream> {
  if (!navigator.mediaDevices?.getUserMedia) throw new MicrophoneUnavailableError();
  return navigator.mediaDevices.getUserMedia({ audio: constraints });
}

/**
 * Captures `stream` in blocks of 4 096 samples of the context and hands each
 * block, resampled to 24 kHz, to `onBlock`. Stopping ends the tracks and
 * closes the context.
 */
export function startCapture(stream: MediaStream, onBlock: (samples: Float32Array) => void): MicCapture {
  const context = createAudioContext(VOICE_SAMPLE_RATE);
  const source = context.createMediaStreamSource(stream);
  // A script processor is available in every webview we run in, and the
  // block size is exactly what the wire format asks for.
  const processor = context.createScriptProcessor(CAPTURE_BLOCK, 1, 1);
  const resampler = new StreamResampler(context.sampleRate, VOICE_SAMPLE_RATE);
  let stopped = false;
  processor.onaudioprocess = (event) => {
    if (stopped) return;
    const block = event.inputBuffer.getChannelData(0);
    onBlock(resampler.process(block));
  };
  // A processor only runs while connected to the destination; it writes silence.
  const mute = context.createGain();
  mute.gain.value = 0;
  source.connect(processor);
  processor.connect(mute);
  mute.connect(context.destination);
  void context.resume().catch(() => undefined);
  return {
    contextRate: context.sampleRate,
    stop() {
      if (stopped) return;
      stopped = true;
      processor.onaudioprocess = null;
      try {
        source.disconnect();
        processor.disconnect();
        mute.disconnect();
      } catch {
        // Already disconnected.
      }
      for (const track of stream.getTracks()) track.stop();
      void context.close().catch(() => undefined);
    },
  };
}
