import { describe, expect, it } from 'vitest';
import { RecordingLimits, formatElapsed, meterLevel } from './recordingLimits';

describe('recording limits', () => {
  it('stops after 3 s without sound; sound above 0.02 restarts the timer', () => {
    const limits = new RecordingLimits(0);
    expect(limits.observe(0.01, 2_900)).toBeNull();
    expect(limits.observe(0.03, 2_950)).toBeNull(); // sound
    expect(limits.observe(0.02, 5_900)).toBeNull(); // exactly 0.02 is not sound
    expect(limits.observe(0, 5_950)).toBe('silence');
  });

  it('stops after 60 s in all even while the user keeps talking', () => {
    const limits = new RecordingLimits(1_000);
    for (let t = 1_000; t < 61_000; t += 200) expect(limits.observe(0.5, t)).toBeNull();
    expect(limits.observe(0.5, 61_000)).toBe('length');
    expect(limits.elapsed(61_000)).toBe(60_000);
  });

  it.each([
    [0, '0:00'],
    [999, '0:00'],
    [5_200, '0:05'],
    [65_000, '1:05'],
    [600_000, '10:00'],
  ])('%i ms shows as %s', (ms, text) => {
    expect(formatElapsed(ms)).toBe(text);
  });

  it('drives the meter with three times the RMS, at most 1', () => {
    expect(meterLevel(0.1)).toBeCloseTo(0.3);
    expect(meterLevel(0.5)).toBe(1);
  });
});
