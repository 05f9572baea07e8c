import { useEffect, useRef, useState } from 'react';
import type { OrbInputState } from '../stores/consciousnessStore';

// The displayed orb state follows the input: tone and mode at once, the three
// numbers eased over a few frames.

export type OrbState = OrbInputState;

const MAX_DT = 0.1;
const SETTLE = 0.001;
const RATE = 3;

function finiteIn(value: number, fallback: number, min: number, max: number): number {
  return Number.isFinite(value) ? Math.min(max, Math.max(min, value)) : fallback;
}

/** The input with every number finite and in range, so easing always settles. */
export function sanitiseOrbState(input: Partial<OrbState>): OrbState {
  return {
    tone: typeof input.tone === 'string' && input.tone ? input.tone : 'neutral',
    mode: typeof input.mode === 'string' && input.mode ? input.mode : 'idle',
    valence: finiteIn(Number(input.valence), 0, -1, 1),
    arousal: finiteIn(Number(input.arousal), 0.3, 0, 1),
    energy: finiteIn(Number(input.energy), 0.5, 0, 1),
  };
}

export function isSettled(shown: OrbState, target: OrbState): boolean {
  return (
    shown.tone === target.tone &&
    shown.mode === target.mode &&
    shown.valence === target.valence &&
    shown.arousal === target.arousal &&
    shown.energy === target.energy
  );
}

/** One animation frame of easing; `dtSeconds` is capped at 0.1. */
export function smoothOrbState(shown: OrbState, input: Partial<OrbState>, dtSeconds: number): OrbState {
  const target = sanitiseOrbState(input);
  const dt = Math.min(MAX_DT, Math.max(0, Number.isFinite(dtSeconds) ? dtSeconds : 0));
  const k = 1 - Math.exp(-RATE * dt);
  const ease = (from: number, to: number) => (Number.isFinite(from) ? from + (to - from) * k : to);
  const next = {
    tone: target.tone,
    mode: target.mode,
    valence: ease(shown.valence, target.valence),
    arousal: ease(shown.arousal, target.arousal),
    energy: ease(shown.energy, target.energy),
  };
  const close =
    Math.abs(next.valence - target.valence) < SETTLE &&
    Math.abs(next.arousal - target.arousal) < SETTLE &&
    Math.abs(next.energy - target.energy) < SETTLE;
  return close ? target : next;
}

/** The smoothed state for a component; frames run only until it settles and never while hidden. */
export function useSmoothedOrbState(input: Partial<OrbState>): OrbState {
  const target = sanitiseOrbState(input);
  const [shown, setShown] = useState<OrbState>(target);
  const shownRef = useRef(shown);
  const { tone, mode, valence, arousal, energy } = target;

  useEffect(() => {
    const goal = { tone, mode, valence, arousal, energy };
    let frame = 0;
    let last = performance.now();
    const apply = (next: OrbState) => {
      shownRef.current = next;
      setShown(next);
    };
    // Tone and mode change at once.
    apply({ ...shownRef.current, tone, mode });
    const step = (now: number) => {
      frame = 0;
      const next = smoothOrbState(shownRef.current, goal, (now - last) / 1000);
      last = now;
      apply(next);
      if (!isSettled(next, goal)) schedule();
    };
    const schedule = () => {
      if (document.visibilityState === 'hidden' || frame) return;
      frame = requestAnimationFrame(step);
    };
    const onVisibility = () => {
      last = performance.now();
      if (!isSettled(shownRef.current, goal)) schedule();
    };
    document.addEventListener('visibilitychange', onVisibility);
    if (!isSettled(shownRef.current, goal)) schedule();
    return () => {
      if (frame) cancelAnimationFrame(frame);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [tone, mode, valence, arousal, energy]);

  return shown;
}
