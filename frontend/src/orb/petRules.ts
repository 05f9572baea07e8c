// The 2D pet's rules: what it is doing, which face it shows, how it reacts.

export type Activity =
  | 'sleeping'
  | 'building'
  | 'typing'
  | 'thinking'
  | 'happy'
  | 'excited'
  | 'anxious'
  | 'sad'
  | 'focused'
  | 'neutral';

export type LifeState = 'awake' | 'yawning' | 'dozing' | 'sleeping' | 'startled';

export type ClickResponse = 'squash' | 'poke' | 'flail';

export const EXPRESSIONS = [
  'neutral',
  'happy',
  'sad',
  'excited',
  'anxious',
  'thinking',
  'typing',
  'sleeping',
  'startled',
  'poke',
  'flail',
] as const;
export type Expression = (typeof EXPRESSIONS)[number];

export interface ActivityInput {
  mode: string;
  tone: string;
  agentCount: number;
  toolActive: boolean;
}

export function activityOf({ mode, tone, agentCount, toolActive }: ActivityInput): Activity {
  if (mode === 'dreaming') return 'sleeping';
  if (agentCount >= 2) return 'building';
  if (toolActive || agentCount === 1) return 'typing';
  if (mode === 'thinking' || mode === 'deep_focus') return 'thinking';
  if (mode === 'speaking') return 'typing';
  switch (tone) {
    case 'happy':
    case 'positive':
    case 'joyful':
      return 'happy';
    case 'excited':
      return 'excited';
    case 'anxious':
    case 'distressed':
      return 'anxious';
    case 'melancholic':
    case 'negative':
      return 'sad';
    case 'focused':
    case 'contemplative':
      return 'focused';
    case 'curious':
    case 'creative':
    case 'confident':
      return 'happy';
    default:
      return 'neutral';
  }
}

export function expressionOf(
  life: LifeState,
  response: ClickResponse | null,
  activity: Activity,
): Expression {
  if (life === 'dozing' || life === 'sleeping') return 'sleeping';
  if (life === 'startled') return 'startled';
  if (response === 'flail' || response === 'poke') return response;
  if (activity === 'building') return 'excited';
  if (activity === 'focused') return 'thinking';
  return (EXPRESSIONS as readonly string[]).includes(activity) ? (activity as Expression) : 'neutral';
}

export const YAWN_AFTER_MS = 45_000;
export const DOZE_AFTER_MS = 50_000;
export const SLEEP_AFTER_MS = 60_000;
export const STARTLE_MS = 600;

/** The life state reached after `idleMs` without pointer movement or clicks. */
export function lifeStateAfter(idleMs: number): Exclude<LifeState, 'startled'> {
  if (idleMs >= SLEEP_AFTER_MS) return 'sleeping';
  if (idleMs >= DOZE_AFTER_MS) return 'dozing';
  if (idleMs >= YAWN_AFTER_MS) return 'yawning';
  return 'awake';
}

/** What pointer movement does to the life state: null when nothing changes. */
export function onPointerMove(life: LifeState): LifeState | null {
  if (life === 'dozing' || life === 'sleeping') return 'startled';
  if (life === 'yawning') return 'awake';
  return null;
}

export const CLICK_WINDOW_MS = 1_200;

export function clickResponseOf(clicksInWindow: number): ClickResponse {
  if (clicksInWindow >= 4) return 'flail';
  if (clicksInWindow >= 2) return 'poke';
  return 'squash';
}

export interface SquashFrame {
  /** ms after the click */
  at: number;
  sx: number;
  sy: number;
  lean: number;
}

/** The body's squash and lean over a click response, ending in the normal shape. */
export function clickFrames(response: ClickResponse): SquashFrame[] {
  if (response === 'squash') {
    return [
      { at: 0, sx: 0.85, sy: 1.15, lean: 0 },
      { at: 100, sx: 1.08, sy: 0.92, lean: 0 },
      { at: 220, sx: 1, sy: 1, lean: 0 },
    ];
  }
  if (response === 'poke') {
    return [
      { at: 0, sx: 0.75, sy: 1.25, lean: 0 },
      { at: 100, sx: 1.2, sy: 0.8, lean: 0 },
      { at: 200, sx: 0.95, sy: 1.05, lean: 0 },
      { at: 350, sx: 1, sy: 1, lean: 0 },
    ];
  }
  const frames: SquashFrame[] = [];
  for (let i = 0; i < 8; i++) {
    const even = i % 2 === 0;
    frames.push({ at: i * 80, sx: even ? 1.25 : 0.75, sy: even ? 0.8 : 1.2, lean: even ? 15 : -15 });
  }
  frames.push({ at: 640, sx: 1, sy: 1, lean: 0 });
  return frames;
}

/** Bob frequency and amplitude of the body. */
export function bobOf(activity: Activity, life: LifeState): { frequency: number; amplitude: number } {
  const frequency =
    activity === 'thinking'
      ? 2.2
      : activity === 'typing'
        ? 2.8
        : activity === 'building'
          ? 3.2
          : activity === 'focused'
            ? 0.7
            : 1;
  const amplitude = life === 'startled' ? 10 : life === 'dozing' || life === 'sleeping' ? 2 : 5;
  return { frequency, amplitude };
}

export function bobOffset(t: number, frequency: number, amplitude: number): number {
  return (Math.sin(t * frequency) + 0.3 * Math.sin(0.7 * t * frequency)) * amplitude;
}

/** Eye offset and lean toward the pointer, measured from the body's centre. */
export function gazeOf(dx: number, dy: number): { eyeX: number; eyeY: number; lean: number } {
  const d = Math.max(250, Math.hypot(dx, dy));
  return { eyeX: (6 * dx) / d, eyeY: (4 * dy) / d, lean: (8 * dx) / d };
}

/** Moves `from` toward `to` at `rate` per second. */
export function approach(from: number, to: number, rate: number, dt: number): number {
  return from + (to - from) * (1 - Math.exp(-rate * dt));
}

export const BLINK_MS = 120;
export const DOUBLE_BLINK_GAP_MS = 250;

/** Delay before the next blink: 1–3 s for the first, 2–6 s afterwards. */
export function blinkDelay(first: boolean, random: () => number = Math.random): number {
  return first ? 1000 + 2000 * random() : 2000 + 4000 * random();
}

export const EMOTION_TEXTS: Record<string, readonly string[]> = {
  happy: ['(*^▽^*)', '~', '♪'],
  positive: ['( ◠‿◠ )', '!'],
  joyful: ['(≧▽≦)', '~♪♪'],
  excited: ['(ﾟ∀ﾟ)', '!!', '★'],
  curious: ['(・・?)', '...?', 'hmm'],
  concerned: ['(._. )', '...'],
  anxious: ['(´;ω;`)', '...!'],
  focused: ['( •̀ω•́ )', '→'],
  creative: ['(✧ω✧)', '~✨'],
  confident: ['( ˙▿˙ )', '✓'],
  negative: ['(ーー;)', '...'],
  distressed: ['(>_<)', '!!'],
  contemplative: ['( ˘_˘ )', '...'],
  melancholic: ['(´-ω-`)', '...'],
  neutral: ['( ˙˙ )', '~'],
};

/** The thought bubble's text for a change of mode, or null. */
export function modeBubbleText(previous: string, next: string): string | null {
  if (next === previous) return null;
  if (next === 'thinking') return '( •̀ω•́ ) ...';
  if (next === 'dreaming') return 'zzZ...';
  if (next === 'deep_focus') return '→ ◉';
  if (previous === 'thinking') return '( ◠‿◠ ) ✓';
  return null;
}
