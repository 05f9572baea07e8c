// Audio of the real-time voice conversation: mono 16-bit signed little-endian
// PCM at 24 000 Hz, Base64 encoded, in both directions.

export const VOICE_SAMPLE_RATE = 24_000;

/** Float samples (−1..1) → 16-bit PCM: clamped, negative × 32 768, positive × 32 767. */
export function floatToPcm16(samples: Float32Array): Int16Array {
  const out = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i++) {
    const s = Math.max(-1, Math.min(1, samples[i]));
    out[i] = s < 0 ? Math.round(s * 32_768) : Math.round(s * 32_767);
  }
  return out;
}

export function pcm16ToFloat(samples: Int16Array): Float32Array {
  const out = new Float32Array(samples.length);
  for (let i = 0; i < samples.length; i++) out[i] = samples[i] / 32_768;
  return out;
}

/** Little-endian bytes whatever the machine's own order. */
export function pcm16ToBytes(samples: Int16Array): Uint8Array {
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < samples.length; i++) view.setInt16(i * 2, samples[i], true);
  return bytes;
}

/** A trailing odd byte (a broken frame) is dropped. */
export function bytesToPcm16(bytes: Uint8Array): Int16Array {
  const count = Math.floor(bytes.length / 2);
  const view = new DataView(bytes.buffer, bytes.byteOffset, count * 2);
  const out = new Int16Array(count);
  for (let i = 0; i < count; i++) out[i] = view.getInt16(i * 2, true);
  return out;
}

const CHUNK = 0x8000;

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}

/** Throws on text that is not Base64. */
export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** One captured block → the `audio` text of a `voice_audio` message. */
export function encodePcmFrame(samples: Float32Array): string {
  return bytesToBase64(pcm16ToBytes(floatToPcm16(samples)));
}

/** The `audio` text of a `voice_response_audio` message → float samples. */
export function decodePcmFrame(audio: string): Float32Array {
  return pcm16ToFloat(bytesToPcm16(base64ToBytes(audio)));
}

export function rms(samples: Float32Array): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (const s of samples) sum += s * s;
  return Math.sqrt(sum / samples.length);
}

/**
 * Linear-interpolation resampler for a continuous stream cut into blocks:
 * the position between blocks and the last sample carry over, so block
 * boundaries leave neither gaps nor clicks.
 */
export class StreamResampler {
  private readonly step: number;
  // Position of the next output sample, in input samples, relative to the
  // start of the next block; −1..0 means between the previous block's last
  // sample and the next block's first.
  private position = 0;
  private last: number | null = null;

  constructor(
    readonly fromRate: number,
    readonly toRate: number,
  ) {
    if (!(fromRate > 0) || !(toRate > 0)) throw new RangeError('sample rates must be positive');
    this.step = fromRate / toRate;
  }

  process(input: Float32Array): Float32Array {
    if (this.fromRate === this.toRate) return input.slice();
    if (input.length === 0) return new Float32Array(0);
    const out: number[] = [];
    let pos = this.position;
    const sampleAt = (index: number) => (index < 0 ? (this.last ?? input[0]) : input[index]);
    while (pos <= input.length - 1) {
      const base = Math.floor(pos);
      const frac = pos - base;
      const a = sampleAt(base);
      const b = base + 1 < input.length ? sampleAt(base + 1) : a;
      out.push(a + (b - a) * frac);
      pos += this.step;
    }
    this.position = pos - input.length;
    this.last = input[input.length - 1];
    return Float32Array.from(out);
  }
}
