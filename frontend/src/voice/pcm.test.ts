import { describe, expect, it } from 'vitest';
import {
  StreamResampler,
  base64ToBytes,
  bytesToBase64,
  decodePcmFrame,
  encodePcmFrame,
  floatToPcm16,
  pcm16ToBytes,
  rms,
} from './pcm';

describe('16-bit PCM framing', () => {
  it.each([
    [0, 0],
    [1, 32_767],
    [-1, -32_768],
    [2.5, 32_767],
    [-3, -32_768],
    [0.5, 16_384],
    [-0.5, -16_384],
  ])('sample %f becomes %i', (sample, expected) => {
    expect(floatToPcm16(Float32Array.of(sample))[0]).toBe(expected);
  });

  it('writes little-endian bytes and Base64 that round-trips', () => {
    const bytes = pcm16ToBytes(Int16Array.of(1, -2, 0x1234));
    expect(Array.from(bytes)).toEqual([0x01, 0x00, 0xfe, 0xff, 0x34, 0x12]);
    expect(bytesToBase64(bytes)).toBe('AQD+/zQS');
    expect(Array.from(base64ToBytes('AQD+/zQS'))).toEqual(Array.from(bytes));
  });

  it('encodes a captured block and decodes it back within two quantisation steps', () => {
    const block = Float32Array.from({ length: 4096 }, (_, i) => Math.sin(i / 10) * 0.8);
    const back = decodePcmFrame(encodePcmFrame(block));
    expect(back).toHaveLength(4096);
    for (let i = 0; i < block.length; i++) expect(Math.abs(back[i] - block[i])).toBeLessThan(2 / 32_768);
  });

  it('drops a trailing odd byte and refuses text that is not Base64', () => {
    expect(decodePcmFrame(bytesToBase64(Uint8Array.of(0, 0x40, 7)))).toEqual(Float32Array.of(0.5));
    expect(() => decodePcmFrame('not base64!')).toThrow();
  });

  it('measures the level as the root mean square', () => {
    expect(rms(new Float32Array(0))).toBe(0);
    expect(rms(Float32Array.of(0.5, -0.5, 0.5, -0.5))).toBeCloseTo(0.5);
  });
});

describe('StreamResampler', () => {
  const sine = (rate: number, seconds: number, hz: number) =>
    Float32Array.from({ length: Math.round(rate * seconds) }, (_, i) =>
      Math.sin((2 * Math.PI * hz * i) / rate),
    );

  it.each([
    [48_000, 24_000],
    [44_100, 24_000],
    [16_000, 24_000],
  ])('%i Hz in blocks of 4096 gives the samples of %i Hz without seams', (from, to) => {
    const input = sine(from, 1, 440);
    const resampler = new StreamResampler(from, to);
    const parts: number[] = [];
    for (let i = 0; i < input.length; i += 4096)
      parts.push(...resampler.process(input.subarray(i, i + 4096)));
    // One second in, one second out (give or take a sample at the end).
    expect(Math.abs(parts.length - to)).toBeLessThanOrEqual(1);
    const expected = sine(to, 1, 440);
    let worst = 0;
    for (let i = 0; i < parts.length - 1; i++) worst = Math.max(worst, Math.abs(parts[i] - expected[i]));
    // Linear interpolation of a 440 Hz tone stays close everywhere, block edges included.
    expect(worst).toBeLessThan(0.02);
  });

  it('passes samples through at the same rate and refuses a rate of zero', () => {
    expect(Array.from(new StreamResampler(24_000, 24_000).process(Float32Array.of(0.25, 0.5)))).toEqual([
      0.25, 0.5,
    ]);
    expect(() => new StreamResampler(0, 24_000)).toThrow(RangeError);
  });
});
