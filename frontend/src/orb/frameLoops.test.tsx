import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { Pet2D } from './Pet2D';
import { Orb3D } from './Orb3D';
import { useSmoothedOrbState, type OrbState } from './smoothing';

// The renderers ask for animation frames only while shown and mounted.

const state: OrbState = { tone: 'joyful', mode: 'idle', valence: 0.5, arousal: 0.3, energy: 0.5 };
let requested = 0;
let hidden = false;

function setHidden(value: boolean): void {
  hidden = value;
  document.dispatchEvent(new Event('visibilitychange'));
}

beforeEach(() => {
  requested = 0;
  hidden = false;
  Object.defineProperty(document, 'visibilityState', {
    configurable: true,
    get: () => (hidden ? 'hidden' : 'visible'),
  });
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((cb) => {
    requested += 1;
    return setTimeout(() => cb(performance.now()), 16) as unknown as number;
  });
  vi.spyOn(window, 'cancelAnimationFrame').mockImplementation((id) => clearTimeout(id));
});

afterEach(() => {
  vi.restoreAllMocks();
  setHidden(false);
});

function Smoothed({ input }: { input: OrbState }) {
  const shown = useSmoothedOrbState(input);
  return <span data-testid="v">{shown.valence}</span>;
}

const wait = (ms: number) => act(() => new Promise((resolve) => setTimeout(resolve, ms)));

/** Frames asked for while `ms` of fake time pass. */
function framesIn(ms: number): number {
  const before = requested;
  act(() => vi.advanceTimersByTime(ms));
  return requested - before;
}

describe('frame loops', () => {
  it.each([
    ['the 2D pet', () => <Pet2D state={state} size={140} />, null],
    ['the smoothing', () => <Smoothed input={state} />, () => <Smoothed input={{ ...state, valence: -1 }} />],
  ])('%s stops asking for frames while hidden and after unmount', async (_name, element, changed) => {
    const view = render(element());
    if (changed) view.rerender(changed());
    await wait(60);
    expect(requested).toBeGreaterThan(0);
    setHidden(true);
    await wait(40);
    const whileHidden = requested;
    await wait(100);
    expect(requested).toBe(whileHidden);
    setHidden(false);
    await wait(60);
    expect(requested).toBeGreaterThan(whileHidden);
    if (changed) expect(Number(view.getByTestId('v').textContent)).toBeLessThan(0.5);
    view.unmount();
    const afterUnmount = requested;
    await wait(100);
    expect(requested).toBe(afterUnmount);
  });

  it('the idle pet moves at a calm rate, and every frame while its eyes follow the pointer', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    try {
      const view = render(<Pet2D state={state} size={140} />);
      framesIn(200);
      const calm = framesIn(1_000);
      expect(calm).toBeGreaterThanOrEqual(4);
      expect(calm).toBeLessThanOrEqual(20);
      act(() => {
        window.dispatchEvent(new MouseEvent('pointermove', { clientX: 5, clientY: 5 }));
      });
      expect(framesIn(500)).toBeGreaterThanOrEqual(28);
      // Once the pointer rests and the eyes have arrived, calm again.
      framesIn(2_000);
      expect(framesIn(1_000)).toBeLessThanOrEqual(20);
      view.unmount();
    } finally {
      vi.useRealTimers();
    }
  });

  it('the 3D orb left alone draws at half rate, and every frame while the pointer is on it', () => {
    // A 2D context that accepts every call: the canvas back-end draws into nothing.
    const sink: object = new Proxy(function () {}, {
      get: (_t, key) =>
        typeof key === 'symbol' || key === 'then'
          ? undefined
          : key === 'valueOf'
            ? () => 0
            : key === 'toString'
              ? () => ''
              : sink,
      apply: () => sink,
      set: () => true,
    });
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(((kind: string) =>
      kind === '2d' ? sink : null) as unknown as HTMLCanvasElement['getContext']);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    const view = render(<Orb3D state={state} size={140} />);
    try {
      const orb = view.container.querySelector('.orb3d') as HTMLElement;
      expect(orb.getAttribute('data-backend')).toBe('canvas2d');
      framesIn(100);
      const calm = framesIn(1_000);
      expect(calm).toBeGreaterThanOrEqual(20);
      expect(calm).toBeLessThanOrEqual(36);
      act(() => {
        orb.dispatchEvent(new MouseEvent('pointermove', { bubbles: true, clientX: 5, clientY: 5 }));
      });
      expect(framesIn(500)).toBeGreaterThanOrEqual(28);
      framesIn(1_500);
      expect(framesIn(1_000)).toBeLessThanOrEqual(36);
    } finally {
      view.unmount();
      vi.useRealTimers();
    }
  });

  it('the 3D orb without any canvas back-end draws nothing and asks for no frame', async () => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    const view = render(<Orb3D state={state} size={140} />);
    await wait(60);
    expect(view.container.querySelector('.orb3d')?.getAttribute('data-backend')).toBe('none');
    expect(requested).toBe(0);
    view.unmount();
  });
});
