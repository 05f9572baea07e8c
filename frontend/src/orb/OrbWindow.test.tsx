import { bridge } from '../test/desktop';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useConsciousnessStore } from '../stores/consciousnessStore';
import { waitUntil } from '../test/servers';
import { OrbWindow } from './OrbWindow';
import { usePetThemeStore } from './petThemeStore';
import { ORB3D_THEME_ID, DEFAULT_THEME_ID } from './petThemes';

// The 3D orb's inputs, as the page hands them over (jsdom has no WebGL to draw them).
vi.mock('./Orb3D', () => ({
  Orb3D: (props: { growthLevel: number; agentCount: number; trustLevel: number }) => (
    <div
      data-testid="orb3d"
      data-growth={props.growthLevel}
      data-agents={props.agentCount}
      data-trust={props.trustLevel}
    />
  ),
}));

// The orb page against a stand-in host: what it tells the host, and when.

let position: [number, number];

beforeEach(() => {
  position = [300, 400];
  bridge.calls.length = 0;
  for (const command of ['resize_orb', 'set_orb_interactive_state', 'orb_clicked', 'toggle_orb_pin']) {
    bridge.answers.set(command, () => null);
  }
  bridge.answers.set('set_orb_position', (args) => {
    position = [args.x as number, args.y as number];
    return null;
  });
  // The host answers the position a little later, as a real round trip does.
  bridge.answers.set(
    'get_orb_position',
    () => new Promise((resolve) => setTimeout(() => resolve([...position]), 30)),
  );
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation(
    (cb) => setTimeout(() => cb(performance.now()), 16) as unknown as number,
  );
  vi.spyOn(window, 'cancelAnimationFrame').mockImplementation((id) => clearTimeout(id));
  useConsciousnessStore.setState({ proactiveMessages: [], unreadProactiveCount: 0 });
});

afterEach(() => {
  // Unmount while the stand-in frame timer is still ours to cancel, so no frame outlives the test.
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const wait = (ms: number) => act(() => new Promise((resolve) => setTimeout(resolve, ms)));
const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);

function character(): Element {
  return document.querySelector('.orb-character') as Element;
}

function mouse(type: 'mouseDown' | 'mouseMove' | 'mouseUp', x: number, y: number): void {
  const target = type === 'mouseDown' ? character() : window;
  fireEvent[type](target, { button: 0, screenX: x, screenY: y, clientX: x, clientY: y });
}

describe('the orb page and its host', () => {
  it('grows upward for a proactive message 1.5 s later and shrinks when it is clicked', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    render(<OrbWindow />);
    await wait(50);
    expect(calls('resize_orb')).toEqual([{ w: 200, h: 180 }]);
    act(() =>
      useConsciousnessStore.setState({
        proactiveMessages: [{ id: 'p1', status: 'pending', title: '<i>Hi</i>', content: 'one' }],
        unreadProactiveCount: 1,
      }),
    );
    expect(screen.getByTestId('orb-badge').textContent).toBe('1');
    await wait(1499);
    expect(screen.queryByTestId('orb-bubble')).toBeNull();
    await wait(1);
    const bubble = screen.getByTestId('orb-bubble');
    expect(bubble.textContent).toContain('<i>Hi</i>');
    expect(screen.queryByTestId('orb-badge')).toBeNull();
    expect(calls('resize_orb').at(-1)).toEqual({ w: 200, h: 320 });
    expect(calls('set_orb_interactive_state').at(-1)).toMatchObject({ hasBubble: true, hasMenu: false });

    fireEvent.contextMenu(character());
    await wait(30);
    expect(calls('resize_orb')).toHaveLength(2);
    expect(calls('set_orb_interactive_state').at(-1)).toMatchObject({ hasBubble: false, hasMenu: true });
    fireEvent.keyDown(document, { key: 'Escape' });
    await wait(30);

    fireEvent.click(screen.getByTestId('orb-bubble'));
    await wait(50);
    expect(screen.queryByTestId('orb-bubble')).toBeNull();
    expect(calls('resize_orb').at(-1)).toEqual({ w: 200, h: 180 });
  });

  it('moves the window from where it was when the drag began, and saves where it ended', async () => {
    render(<OrbWindow />);
    await wait(50);
    mouse('mouseDown', 100, 100);
    mouse('mouseMove', 103, 101);
    await wait(40);
    expect(calls('set_orb_interactive_state').some((a) => a.dragging === true)).toBe(false);
    mouse('mouseMove', 120, 130);
    mouse('mouseMove', 125, 135);
    await act(() => waitUntil(() => calls('set_orb_position').length > 0));
    const moves = calls('set_orb_position');
    expect(moves.length).toBeGreaterThan(0);
    expect(moves[0]).toEqual({ x: 325, y: 435 });
    mouse('mouseMove', 140, 150);
    mouse('mouseUp', 150, 160);
    await act(() => waitUntil(() => localStorage.getItem('orb-position') !== null));
    expect(calls('set_orb_position').every((m) => (m.x as number) >= 300 && (m.y as number) >= 400)).toBe(
      true,
    );
    expect(calls('set_orb_position').at(-1)).toEqual({ x: 350, y: 460 });
    expect(JSON.parse(localStorage.getItem('orb-position') ?? 'null')).toEqual({ x: 350, y: 460 });
    expect(
      calls('set_orb_interactive_state')
        .map((a) => a.dragging)
        .filter((d) => d !== undefined),
    ).toEqual([true, false]);
  });

  it('takes two small clicks within 300 ms as a double click that opens the chat', async () => {
    render(<OrbWindow />);
    await wait(50);
    for (let i = 0; i < 2; i++) {
      mouse('mouseDown', 100, 100);
      mouse('mouseMove', 104, 100);
      mouse('mouseUp', 104, 100);
    }
    await act(() => waitUntil(() => calls('orb_clicked').length > 0));
    await wait(20);
    expect(calls('orb_clicked')).toEqual([{ action: 'show_chat' }]);
    expect(calls('set_orb_position')).toEqual([]);
  });

  it('abandons a drag that a recall overtook, without saving its position', async () => {
    render(<OrbWindow />);
    await wait(50);
    mouse('mouseDown', 100, 100);
    mouse('mouseMove', 150, 150);
    act(() => bridge.emit('pet-recall', null));
    mouse('mouseUp', 160, 160);
    await wait(150);
    expect(localStorage.getItem('orb-position')).toBeNull();
    expect(calls('resize_orb').at(-1)).toEqual({ w: 200, h: 180 });
    expect(calls('set_orb_interactive_state').at(-1)).toMatchObject({ dragging: false });
  });

  it('restores a saved position and ignores one that is not valid', async () => {
    localStorage.setItem('orb-position', JSON.stringify({ x: 12, y: 34 }));
    const first = render(<OrbWindow />);
    await wait(50);
    expect(calls('set_orb_position')).toEqual([{ x: 12, y: 34 }]);
    first.unmount();
    bridge.calls.length = 0;
    localStorage.setItem('orb-position', '{"x": 1.5, "y": 2}');
    render(<OrbWindow />);
    await wait(50);
    expect(calls('set_orb_position')).toEqual([]);
  });

  it.each([
    [2, '0.4'],
    [5, '1'],
    [undefined, '0'],
  ])('hands the 3D orb growth level %s ÷ 5 as %s', async (level, growth) => {
    usePetThemeStore.getState().setActiveTheme(ORB3D_THEME_ID);
    try {
      useConsciousnessStore.setState({
        dashboardData: { growth: level === undefined ? {} : { level }, will: { trust_level: 0.25 } },
      });
      render(<OrbWindow />);
      const orb = await screen.findByTestId('orb3d');
      expect(orb.dataset.growth).toBe(growth);
      expect(orb.dataset.trust).toBe('0.25');
    } finally {
      usePetThemeStore.getState().setActiveTheme(DEFAULT_THEME_ID);
    }
  });
});
