import { describe, expect, it } from 'vitest';
import { hslHex, orbColors, petColors, TONE_NAMES, toneInfo } from './palette';
import { isSettled, smoothOrbState, type OrbState } from './smoothing';
import {
  activityOf,
  clickFrames,
  clickResponseOf,
  expressionOf,
  lifeStateAfter,
  modeBubbleText,
  onPointerMove,
  EMOTION_TEXTS,
} from './petRules';

describe('palette', () => {
  it.each([
    [0, 0, 0.5, '#808080'],
    [0, 1, 0.5, '#ff0000'],
    [120, 1, 0.25, '#008000'],
    [240, 1, 0.5, '#0000ff'],
    [-120, 1, 0.5, '#0000ff'],
    [420, 1, 0.5, '#ffff00'],
  ])('HSL(%d, %d, %d) is %s', (h, s, l, hex) => {
    expect(hslHex(h, s, l)).toBe(hex);
  });

  it('has the fifteen tones, each with a bubble text, and treats an unknown tone as neutral', () => {
    expect(TONE_NAMES).toHaveLength(15);
    for (const tone of TONE_NAMES) expect(EMOTION_TEXTS[tone]?.length).toBeGreaterThan(0);
    expect(toneInfo('bored')).toEqual(toneInfo('neutral'));
    expect(petColors('bored')).toEqual(petColors('neutral'));
  });

  it('colours the pet from the tone, or from a fixed colour', () => {
    expect(petColors('joyful')).toEqual({
      main: hslHex(50, 0.9, 0.58),
      light: hslHex(50, 0.54, 0.78),
      dark: hslHex(50, 0.9, 0.38),
    });
    expect(petColors('joyful').main).toBe('#f4d434');
    expect(petColors('joyful', 'fixed', '#112233')).toEqual({
      main: '#112233',
      light: '#11223388',
      dark: '#112233cc',
    });
    expect(petColors('joyful', 'fixed', 'red')).toEqual(petColors('joyful'));
  });

  it('turns the hue for the orb core and rim', () => {
    const { base, core, rim } = orbColors('neutral');
    expect([base, core, rim].map((c) => c.length)).toEqual([3, 3, 3]);
    expect(hslHex(210, 0.7, 0.48)).toBe('#' + base.map((c) => c.toString(16).padStart(2, '0')).join(''));
    expect(hslHex(234, 0.56, 0.82)).toBe('#' + core.map((c) => c.toString(16).padStart(2, '0')).join(''));
    expect(hslHex(538, 0.7, 0.68)).toBe('#' + rim.map((c) => c.toString(16).padStart(2, '0')).join(''));
  });
});

describe('smoothOrbState', () => {
  const start: OrbState = { tone: 'neutral', mode: 'idle', valence: 0, arousal: 0.3, energy: 0.5 };

  it('shows tone and mode at once and eases the numbers by 1 − e^(−3·dt)', () => {
    const next = smoothOrbState(start, { ...start, tone: 'anxious', mode: 'thinking', valence: 1 }, 0.05);
    expect(next.tone).toBe('anxious');
    expect(next.mode).toBe('thinking');
    expect(next.valence).toBeCloseTo(1 - Math.exp(-0.15), 10);
  });

  it('caps a frame at 0.1 s', () => {
    const next = smoothOrbState(start, { ...start, energy: 1.5 }, 10);
    expect(next.energy).toBeCloseTo(0.5 + 0.5 * (1 - Math.exp(-0.3)), 10);
  });

  it.each([
    ['finite targets', { valence: 0.8, arousal: 0.9, energy: 1 }],
    ['non-finite targets', { valence: NaN, arousal: Infinity, energy: -Infinity }],
    ['out of range targets', { valence: 50, arousal: -4, energy: 9 }],
  ])('settles exactly on %s', (_name, numbers) => {
    let shown: OrbState = { ...start, valence: NaN };
    const input = { ...start, ...numbers };
    let frames = 0;
    while (frames < 1000) {
      const next = smoothOrbState(shown, input, 1 / 60);
      frames += 1;
      if (isSettled(next, smoothOrbState(next, input, 0))) {
        shown = next;
        break;
      }
      shown = next;
    }
    expect(frames).toBeLessThan(1000);
    for (const value of [shown.valence, shown.arousal, shown.energy])
      expect(Number.isFinite(value)).toBe(true);
  });
});

describe('2D pet', () => {
  const base = { mode: 'idle', tone: 'neutral', agentCount: 0, toolActive: false };
  it.each([
    [{ mode: 'dreaming', agentCount: 3 }, 'sleeping'],
    [{ agentCount: 2, toolActive: true }, 'building'],
    [{ toolActive: true, mode: 'thinking' }, 'typing'],
    [{ agentCount: 1 }, 'typing'],
    [{ mode: 'thinking', tone: 'happy' }, 'thinking'],
    [{ mode: 'deep_focus' }, 'thinking'],
    [{ mode: 'speaking', tone: 'happy' }, 'typing'],
    [{ tone: 'joyful' }, 'happy'],
    [{ tone: 'positive' }, 'happy'],
    [{ tone: 'excited' }, 'excited'],
    [{ tone: 'distressed' }, 'anxious'],
    [{ tone: 'negative' }, 'sad'],
    [{ tone: 'melancholic' }, 'sad'],
    [{ tone: 'contemplative' }, 'focused'],
    [{ tone: 'creative' }, 'happy'],
    [{ tone: 'concerned' }, 'neutral'],
    [{ tone: 'whatever' }, 'neutral'],
  ])('%j is doing %s', (input, activity) => {
    expect(activityOf({ ...base, ...input })).toBe(activity);
  });

  it.each([
    ['dozing', 'flail', 'happy', 'sleeping'],
    ['sleeping', null, 'typing', 'sleeping'],
    ['startled', 'poke', 'happy', 'startled'],
    ['awake', 'flail', 'happy', 'flail'],
    ['awake', 'squash', 'happy', 'happy'],
    ['awake', null, 'building', 'excited'],
    ['awake', null, 'focused', 'thinking'],
    ['yawning', null, 'sad', 'sad'],
  ] as const)('life %s, response %s, activity %s shows %s', (life, response, activity, expression) => {
    expect(expressionOf(life, response, activity)).toBe(expression);
  });

  it.each([
    [0, 'awake'],
    [44_999, 'awake'],
    [45_000, 'yawning'],
    [50_000, 'dozing'],
    [59_999, 'dozing'],
    [60_000, 'sleeping'],
  ] as const)('after %d ms idle it is %s', (ms, state) => {
    expect(lifeStateAfter(ms)).toBe(state);
  });

  it('is startled by the pointer only when dozing or asleep', () => {
    expect([
      onPointerMove('sleeping'),
      onPointerMove('dozing'),
      onPointerMove('yawning'),
      onPointerMove('awake'),
    ]).toEqual(['startled', 'startled', 'awake', null]);
  });

  it.each([
    [1, 'squash', 3],
    [3, 'poke', 4],
    [4, 'flail', 9],
  ] as const)('%d clicks give %s in %d frames ending in the normal shape', (clicks, response, count) => {
    expect(clickResponseOf(clicks)).toBe(response);
    const frames = clickFrames(response);
    expect(frames).toHaveLength(count);
    expect(frames.at(-1)).toMatchObject({ sx: 1, sy: 1, lean: 0 });
  });

  it.each([
    ['idle', 'thinking', '( •̀ω•́ ) ...'],
    ['idle', 'dreaming', 'zzZ...'],
    ['idle', 'deep_focus', '→ ◉'],
    ['thinking', 'idle', '( ◠‿◠ ) ✓'],
    ['idle', 'speaking', null],
    ['thinking', 'thinking', null],
  ])('a change of mode from %s to %s says %s', (from, to, text) => {
    expect(modeBubbleText(from, to)).toBe(text);
  });
});
