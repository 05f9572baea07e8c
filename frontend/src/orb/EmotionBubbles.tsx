import { useEffect, useRef, useState } from 'react';
import { translate } from '../i18n';
import { EMOTION_TEXTS, modeBubbleText } from './petRules';
import type { OrbState } from './smoothing';

// Small bubbles above the character when its tone or mode changes, and when
// a streamed answer has finished.

export type BubbleKind = 'emotion' | 'thought' | 'status' | 'message';

interface Bubble {
  id: number;
  kind: BubbleKind;
  text: string;
}

export const BUBBLE_LIFETIME_MS = 4_000;
const SHOWN = 2;

// Opaque, dark pills with light text in the kind's colour: readable over any
// desktop (at least 4.5:1 against the pill).
const PILL = '#08101c';
const COLOURS: Record<BubbleKind, { rgb: string; text: string }> = {
  emotion: { rgb: '236, 72, 153', text: '#f9a8d4' },
  thought: { rgb: '99, 102, 241', text: '#cbd5e1' },
  status: { rgb: '34, 211, 238', text: '#a5f3fc' },
  message: { rgb: '250, 204, 21', text: '#fde68a' },
};

export function pickEmotionText(tone: string, random: () => number = Math.random): string {
  const texts = EMOTION_TEXTS[tone] ?? EMOTION_TEXTS.neutral;
  return texts[Math.min(texts.length - 1, Math.floor(random() * texts.length))];
}

export interface EmotionBubblesProps {
  state: Pick<OrbState, 'tone' | 'mode'>;
  size: number;
  /** Increases each time a streamed answer with content has finished. */
  completedCount?: number;
}

let nextId = 1;

export function EmotionBubbles({ state, size, completedCount = 0 }: EmotionBubblesProps) {
  const [bubbles, setBubbles] = useState<Bubble[]>([]);
  const previous = useRef({ tone: state.tone, mode: state.mode, completed: completedCount });
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const set = timers.current;
    return () => {
      for (const t of set) clearTimeout(t);
      set.clear();
    };
  }, []);

  useEffect(() => {
    const before = previous.current;
    previous.current = { tone: state.tone, mode: state.mode, completed: completedCount };
    const added: Bubble[] = [];
    if (state.tone !== before.tone)
      added.push({ id: nextId++, kind: 'emotion', text: pickEmotionText(state.tone) });
    const thought = modeBubbleText(before.mode, state.mode);
    if (thought) added.push({ id: nextId++, kind: 'thought', text: thought });
    if (completedCount > before.completed)
      added.push({ id: nextId++, kind: 'status', text: translate('taskCompleted') });
    if (added.length === 0) return;
    // A bubble is an event caused by the change, not state derived from it.
    // eslint-disable-next-line react-hooks/set-state-in-effect
    setBubbles((list) => [...list, ...added].slice(-SHOWN));
    for (const bubble of added) {
      const timer = setTimeout(() => {
        timers.current.delete(timer);
        setBubbles((list) => list.filter((b) => b.id !== bubble.id));
      }, BUBBLE_LIFETIME_MS);
      timers.current.add(timer);
    }
  }, [state.tone, state.mode, completedCount]);

  return (
    <div className="emotion-bubbles" style={{ bottom: size * 0.75 }} aria-hidden="true">
      {bubbles.map((b) => (
        <span
          key={b.id}
          className={`emotion-bubble emotion-bubble-${b.kind}`}
          style={{
            background: PILL,
            border: `1px solid rgba(${COLOURS[b.kind].rgb}, 0.7)`,
            color: COLOURS[b.kind].text,
          }}
        >
          {b.text}
        </span>
      ))}
    </div>
  );
}
