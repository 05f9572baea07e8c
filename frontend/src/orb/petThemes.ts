import { isRecord } from '../util/storage';
import { isHexColour } from './palette';

// Pet themes: what the 2D pet looks like, or that the 3D orb is shown instead.
// Themes from files are checked here before anything draws them.

export interface Point {
  x: number;
  y: number;
}

export interface PetTheme {
  id: string;
  name: string;
  author: string;
  version: string;
  description: string;
  renderer?: 'orb3d';
  body: {
    path: string;
    viewBox: [number, number, number, number];
    highlight?: { cx: number; cy: number; rx: number; ry: number; rotate: number };
  };
  eyes: { left: Point; right: Point; radius: number; pupilRadius: number; style: 'round' | 'oval' | 'dot' };
  mouth: Point;
  shadow: { cx: number; cy: number; rx: number; ry: number };
  blush?: { left: Point; right: Point; rx: number; ry: number };
  expressions: Record<string, { mouth: string; eyeScaleY?: number }>;
  accessories?: { headphones?: [string, string, string] };
  colorMode: 'tone' | 'fixed';
  fixedColor?: string;
  /** Built-in names and descriptions are dictionary keys. */
  nameKey?: string;
  descriptionKey?: string;
}

export const BUILTIN_PREFIX = 'builtin-';
const MAX_PATH_LENGTH = 4_000;
const MAX_TEXT_LENGTH = 200;
const MAX_EXPRESSIONS = 32;
const PATH_SYNTAX = /^[MmLlHhVvCcSsQqTtAaZz0-9eE.,+\-\s]*$/;

/** Mouth paths around a mouth centre (the spirit's numbers are around (100, 100)). */
function expressionsAt(cx: number, cy: number): PetTheme['expressions'] {
  const p = (x: number, y: number) => `${cx + x},${cy + y}`;
  const ellipse = (rx: number, ry: number) =>
    `M${p(-rx, 0)} A${rx},${ry} 0 1,0 ${p(rx, 0)} A${rx},${ry} 0 1,0 ${p(-rx, 0)} Z`;
  const smile = { mouth: `M${p(-12, -2)} Q${p(0, 12)} ${p(12, -2)}`, eyeScaleY: 0.75 };
  return {
    neutral: { mouth: `M${p(-6, 0)} Q${p(0, 5)} ${p(6, 0)}` },
    happy: smile,
    excited: smile,
    sad: { mouth: `M${p(-8, 3)} Q${p(0, -5)} ${p(8, 3)}`, eyeScaleY: 1.15 },
    anxious: { mouth: `M${p(-8, 0)} L${p(8, 1)}` },
    thinking: { mouth: ellipse(4, 3) },
    typing: { mouth: ellipse(4, 5) },
    sleeping: { mouth: ellipse(3, 2) },
    startled: { mouth: ellipse(7, 9) },
    poke: { mouth: ellipse(5, 6) },
    flail: { mouth: ellipse(9, 7) },
  };
}

const SPIRIT: PetTheme = {
  id: 'builtin-spirit',
  name: 'Zorvi靈',
  nameKey: 'petSpiritName',
  author: 'Zorvi',
  version: '1.0.0',
  description: '圓潤水滴狀的意識精靈，半透明發光體',
  descriptionKey: 'petSpiritDesc',
  body: {
    path: 'M100,22 C122,44 150,62 150,94 C150,122 128,136 100,136 C72,136 50,122 50,94 C50,62 78,44 100,22 Z',
    viewBox: [0, 0, 200, 160],
    highlight: { cx: 80, cy: 58, rx: 10, ry: 16, rotate: -30 },
  },
  eyes: { left: { x: 80, y: 78 }, right: { x: 120, y: 78 }, radius: 11, pupilRadius: 5.5, style: 'round' },
  mouth: { x: 100, y: 100 },
  shadow: { cx: 100, cy: 138, rx: 32, ry: 5 },
  blush: { left: { x: 68, y: 92 }, right: { x: 132, y: 92 }, rx: 8, ry: 4.5 },
  expressions: expressionsAt(100, 100),
  accessories: {
    headphones: ['M56,82 C56,40 144,40 144,82', 'M48,76 h12 v22 h-12 Z', 'M140,76 h12 v22 h-12 Z'],
  },
  colorMode: 'tone',
};

const CAT: PetTheme = {
  id: 'builtin-cat',
  name: 'Zorvi貓',
  nameKey: 'petCatName',
  author: 'Zorvi',
  version: '1.0.0',
  description: '三花意識貓，帶尖耳和尾巴',
  descriptionKey: 'petCatDesc',
  body: {
    path:
      'M58,60 L62,22 L86,46 C94,44 106,44 114,46 L138,22 L142,60 C154,74 154,104 142,120 ' +
      'C160,118 172,104 170,88 C176,100 172,128 148,132 C134,142 66,142 54,128 C42,114 44,76 58,60 Z',
    viewBox: [0, 0, 200, 165],
    highlight: { cx: 78, cy: 62, rx: 8, ry: 12, rotate: -25 },
  },
  eyes: { left: { x: 82, y: 84 }, right: { x: 118, y: 84 }, radius: 10, pupilRadius: 5, style: 'oval' },
  mouth: { x: 100, y: 104 },
  shadow: { cx: 100, cy: 146, rx: 40, ry: 5 },
  blush: { left: { x: 70, y: 98 }, right: { x: 130, y: 98 }, rx: 7, ry: 4 },
  expressions: expressionsAt(100, 104),
  accessories: {
    headphones: ['M60,88 C60,44 140,44 140,88', 'M52,82 h12 v20 h-12 Z', 'M136,82 h12 v20 h-12 Z'],
  },
  colorMode: 'tone',
};

const CLOUD: PetTheme = {
  id: 'builtin-cloud',
  name: 'Zorvi雲',
  nameKey: 'petCloudName',
  author: 'Zorvi',
  version: '1.0.0',
  description: '蓬鬆的意識雲朵，隨風漂浮',
  descriptionKey: 'petCloudDesc',
  body: {
    path:
      'M52,118 C30,118 26,92 44,84 C40,62 62,50 78,58 C84,36 116,32 126,54 C142,44 164,56 158,78 ' +
      'C178,82 178,118 152,118 Z',
    viewBox: [0, 0, 200, 155],
    highlight: { cx: 92, cy: 56, rx: 12, ry: 7, rotate: -10 },
  },
  eyes: { left: { x: 84, y: 86 }, right: { x: 118, y: 86 }, radius: 9, pupilRadius: 4.5, style: 'dot' },
  mouth: { x: 101, y: 102 },
  shadow: { cx: 102, cy: 136, rx: 44, ry: 5 },
  blush: { left: { x: 70, y: 98 }, right: { x: 132, y: 98 }, rx: 7, ry: 4 },
  expressions: expressionsAt(101, 102),
  colorMode: 'tone',
};

const ORB3D: PetTheme = {
  ...SPIRIT,
  id: 'builtin-orb-3d',
  name: '3D Consciousness Orb',
  nameKey: 'petOrb3dName',
  description: 'A WebGL energy sphere with orbiting particles and rings',
  descriptionKey: 'petOrb3dDesc',
  renderer: 'orb3d',
};

export const BUILTIN_THEMES: readonly PetTheme[] = [ORB3D, SPIRIT, CAT, CLOUD];
export const DEFAULT_THEME_ID = 'builtin-spirit';
export const ORB3D_THEME_ID = 'builtin-orb-3d';

// Validation of themes from outside.

function num(value: unknown, min = -10_000, max = 10_000): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= min && value <= max ? value : null;
}

function text(value: unknown, fallback: string | null = null): string | null {
  if (value === undefined && fallback !== null) return fallback;
  return typeof value === 'string' && value.length <= MAX_TEXT_LENGTH ? value : null;
}

export function isSafePath(value: unknown): value is string {
  return (
    typeof value === 'string' &&
    value.length > 0 &&
    value.length <= MAX_PATH_LENGTH &&
    PATH_SYNTAX.test(value)
  );
}

function point(value: unknown): Point | null {
  if (!isRecord(value)) return null;
  const x = num(value.x);
  const y = num(value.y);
  return x === null || y === null ? null : { x, y };
}

class Invalid extends Error {}

function need<T>(value: T | null | undefined): T {
  if (value === null || value === undefined) throw new Invalid();
  return value;
}

function ellipse(value: unknown): { cx: number; cy: number; rx: number; ry: number } {
  if (!isRecord(value)) throw new Invalid();
  return {
    cx: need(num(value.cx)),
    cy: need(num(value.cy)),
    rx: need(num(value.rx, 0)),
    ry: need(num(value.ry, 0)),
  };
}

/**
 * A theme from a file or from storage, checked field by field; null when any
 * part could not be drawn safely. Only the fields a theme may have are kept.
 */
export function validatePetTheme(value: unknown): PetTheme | null {
  try {
    if (!isRecord(value)) return null;
    const id = need(text(value.id));
    if (!id.trim() || id.length > 64) return null;
    const body = value.body;
    if (
      !isRecord(body) ||
      !isSafePath(body.path) ||
      !Array.isArray(body.viewBox) ||
      body.viewBox.length !== 4
    ) {
      return null;
    }
    const viewBox = body.viewBox.map((v, i) =>
      need(num(v, i < 2 ? -10_000 : 1)),
    ) as PetTheme['body']['viewBox'];
    let highlight: PetTheme['body']['highlight'];
    if (body.highlight !== undefined) {
      const h = body.highlight;
      highlight = {
        ...ellipse(h),
        rotate: isRecord(h) && h.rotate !== undefined ? need(num(h.rotate, -360, 360)) : 0,
      };
    }
    const eyes = value.eyes;
    if (!isRecord(eyes)) return null;
    const style = eyes.style === undefined ? 'round' : eyes.style;
    if (style !== 'round' && style !== 'oval' && style !== 'dot') return null;
    const expressionsIn = value.expressions;
    if (!isRecord(expressionsIn)) return null;
    const entries = Object.entries(expressionsIn);
    if (entries.length === 0 || entries.length > MAX_EXPRESSIONS) return null;
    const expressions: PetTheme['expressions'] = {};
    for (const [name, expression] of entries) {
      if (!isRecord(expression) || !isSafePath(expression.mouth)) return null;
      expressions[name] = { mouth: expression.mouth };
      if (expression.eyeScaleY !== undefined)
        expressions[name].eyeScaleY = need(num(expression.eyeScaleY, 0, 4));
    }
    let blush: PetTheme['blush'];
    if (value.blush !== undefined) {
      const b = value.blush;
      if (!isRecord(b)) return null;
      blush = {
        left: need(point(b.left)),
        right: need(point(b.right)),
        rx: need(num(b.rx, 0)),
        ry: need(num(b.ry, 0)),
      };
    }
    let accessories: PetTheme['accessories'];
    if (value.accessories !== undefined) {
      if (!isRecord(value.accessories)) return null;
      const headphones = value.accessories.headphones;
      if (headphones !== undefined) {
        if (!Array.isArray(headphones) || headphones.length !== 3 || !headphones.every(isSafePath))
          return null;
        accessories = { headphones: headphones as [string, string, string] };
      }
    }
    const colorMode = value.colorMode === undefined ? 'tone' : value.colorMode;
    if (colorMode !== 'tone' && colorMode !== 'fixed') return null;
    if (colorMode === 'fixed' && !isHexColour(value.fixedColor)) return null;
    if (value.renderer !== undefined && value.renderer !== 'orb3d') return null;
    return {
      id,
      name: need(text(value.name)),
      author: need(text(value.author, '')),
      version: need(text(value.version, '')),
      description: need(text(value.description, '')),
      ...(value.renderer === 'orb3d' ? { renderer: 'orb3d' as const } : {}),
      body: { path: body.path, viewBox, ...(highlight ? { highlight } : {}) },
      eyes: {
        left: need(point(eyes.left)),
        right: need(point(eyes.right)),
        radius: need(num(eyes.radius, 0, 200)),
        pupilRadius: need(num(eyes.pupilRadius, 0, 200)),
        style,
      },
      mouth: need(point(value.mouth)),
      shadow: ellipse(value.shadow),
      ...(blush ? { blush } : {}),
      expressions,
      ...(accessories ? { accessories } : {}),
      colorMode,
      ...(colorMode === 'fixed' ? { fixedColor: value.fixedColor as string } : {}),
    };
  } catch (err) {
    if (err instanceof Invalid) return null;
    throw err;
  }
}
