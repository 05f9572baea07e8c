import type { TranslationKey } from '../i18n';

// The entity's tones: a hue and saturation each, and the label shown under it.

export interface ToneInfo {
  hue: number;
  sat: number;
  label: TranslationKey;
}

export const TONES = {
  neutral: { hue: 210, sat: 0.7, label: 'orbType_neutral' },
  happy: { hue: 45, sat: 0.9, label: 'orbType_happy' },
  positive: { hue: 45, sat: 0.85, label: 'orbType_positive' },
  joyful: { hue: 50, sat: 0.9, label: 'orbType_joyful' },
  curious: { hue: 180, sat: 0.8, label: 'orbType_curious' },
  concerned: { hue: 25, sat: 0.8, label: 'orbType_concerned' },
  focused: { hue: 265, sat: 0.7, label: 'orbType_focused' },
  creative: { hue: 290, sat: 0.85, label: 'orbType_creative' },
  confident: { hue: 140, sat: 0.75, label: 'orbType_confident' },
  anxious: { hue: 15, sat: 0.9, label: 'orbType_anxious' },
  negative: { hue: 10, sat: 0.8, label: 'orbType_negative' },
  distressed: { hue: 0, sat: 0.9, label: 'orbType_distressed' },
  contemplative: { hue: 200, sat: 0.5, label: 'orbType_contemplative' },
  excited: { hue: 350, sat: 0.9, label: 'orbType_excited' },
  melancholic: { hue: 230, sat: 0.4, label: 'orbType_melancholic' },
} as const satisfies Record<string, ToneInfo>;

export type ToneName = keyof typeof TONES;
export const TONE_NAMES = Object.keys(TONES) as ToneName[];

export function isToneName(tone: unknown): tone is ToneName {
  return typeof tone === 'string' && Object.prototype.hasOwnProperty.call(TONES, tone);
}

/** The tone's entry; an unknown tone is neutral. */
export function toneInfo(tone: unknown): ToneInfo {
  return isToneName(tone) ? TONES[tone] : TONES.neutral;
}

export type Rgb = [number, number, number];

/** Standard HSL to RGB: hue in degrees (any value), saturation and lightness 0..1; channels 0..255. */
export function hslToRgb(hue: number, sat: number, light: number): Rgb {
  const h = (((hue % 360) + 360) % 360) / 360;
  const s = Math.min(1, Math.max(0, sat));
  const l = Math.min(1, Math.max(0, light));
  if (s === 0) {
    const v = Math.round(l * 255);
    return [v, v, v];
  }
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const channel = (t: number) => {
    const u = t < 0 ? t + 1 : t > 1 ? t - 1 : t;
    if (u < 1 / 6) return p + (q - p) * 6 * u;
    if (u < 1 / 2) return q;
    if (u < 2 / 3) return p + (q - p) * (2 / 3 - u) * 6;
    return p;
  };
  return [channel(h + 1 / 3), channel(h), channel(h - 1 / 3)].map((c) => Math.round(c * 255)) as Rgb;
}

export function rgbToHex([r, g, b]: Rgb): string {
  return '#' + [r, g, b].map((c) => c.toString(16).padStart(2, '0')).join('');
}

export function hslHex(hue: number, sat: number, light: number): string {
  return rgbToHex(hslToRgb(hue, sat, light));
}

export interface PetColors {
  main: string;
  light: string;
  dark: string;
}

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

export function isHexColour(value: unknown): value is string {
  return typeof value === 'string' && HEX_COLOUR.test(value);
}

/** The 2D pet's body colours: the theme's fixed colour, or the tone's. */
export function petColors(tone: string, colorMode?: string, fixedColor?: string): PetColors {
  if (colorMode === 'fixed' && isHexColour(fixedColor)) {
    return { main: fixedColor, light: fixedColor + '88', dark: fixedColor + 'cc' };
  }
  const { hue, sat } = toneInfo(tone);
  return { main: hslHex(hue, sat, 0.58), light: hslHex(hue, 0.6 * sat, 0.78), dark: hslHex(hue, sat, 0.38) };
}

export interface OrbColors {
  base: Rgb;
  core: Rgb;
  rim: Rgb;
}

/** The 3D orb's three colours for a tone. */
export function orbColors(tone: string): OrbColors {
  const { hue, sat } = toneInfo(tone);
  return {
    base: hslToRgb(hue, sat, 0.48),
    core: hslToRgb(hue + 24, 0.8 * sat, 0.82),
    rim: hslToRgb(hue + 328, sat, 0.68),
  };
}

/** The label colour: the tone at lightness 65 %. */
export function toneLabelColour(tone: string): string {
  const { hue, sat } = toneInfo(tone);
  return hslHex(hue, sat, 0.65);
}
