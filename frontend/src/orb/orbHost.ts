import { hostInvoke, isDesktop } from '../host/hostAdapter';

// The orb window's commands to the host. Every call is fire-and-forget for the
// page: a failure is logged at debug level and nothing is shown.

export const ORB_WIDTH = 200;
export const ORB_COMPACT_HEIGHT = 180;
export const ORB_EXPANDED_HEIGHT = 320;

async function call<T>(
  command: string,
  args: Record<string, unknown>,
  failure: string,
): Promise<T | undefined> {
  if (!isDesktop) return undefined;
  try {
    return await hostInvoke<T>(command, args);
  } catch (err) {
    console.debug(failure, err);
    return undefined;
  }
}

const VIEW_FAILURE = '浮窗操作失敗';

export interface InteractiveState {
  hasBubble?: boolean;
  hasMenu?: boolean;
  dragging?: boolean;
}

export const orbHost = {
  resize: (h: number) => call('resize_orb', { w: ORB_WIDTH, h }, VIEW_FAILURE),
  setInteractiveState(state: InteractiveState) {
    const args: Record<string, unknown> = { ...state };
    if (state.hasBubble !== undefined) args.has_bubble = state.hasBubble;
    if (state.hasMenu !== undefined) args.has_menu = state.hasMenu;
    return call('set_orb_interactive_state', args, VIEW_FAILURE);
  },
  mirrorDragging: (dragging: boolean) =>
    call('set_orb_interactive_state', { dragging }, '同步光球拖曳狀態失敗'),
  setPosition: (x: number, y: number) =>
    call('set_orb_position', { x: Math.round(x), y: Math.round(y) }, VIEW_FAILURE),
  async getPosition(): Promise<{ x: number; y: number } | null> {
    const answer = await call<unknown>('get_orb_position', {}, VIEW_FAILURE);
    if (!Array.isArray(answer) || answer.length !== 2) return null;
    const [x, y] = answer;
    return Number.isFinite(x) && Number.isFinite(y) ? { x: Number(x), y: Number(y) } : null;
  },
  clicked: (action: 'show_chat' | 'show_dashboard') => call('orb_clicked', { action }, VIEW_FAILURE),
  async togglePin(pinned: boolean): Promise<boolean> {
    if (!isDesktop) return false;
    try {
      await hostInvoke('toggle_orb_pin', { pinned });
      return true;
    } catch (err) {
      console.debug(VIEW_FAILURE, err);
      return false;
    }
  },
  toggleVisibility: () => call('toggle_orb_visibility', {}, VIEW_FAILURE),
  backendPort: () => call<unknown>('get_backend_port', {}, '取得光球後端連接埠失敗'),
};

/** Runs host calls one after another, in the order they were asked for. */
export function createChain(): { run<T>(task: () => Promise<T>): Promise<T>; idle(): Promise<void> } {
  let tail: Promise<unknown> = Promise.resolve();
  return {
    run(task) {
      const next = tail.then(task, task);
      tail = next.catch(() => undefined);
      return next;
    },
    idle: () => tail.then(() => undefined),
  };
}

export const ORB_POSITION_KEY = 'orb-position';

/** The saved position when it holds integer x and y. */
export function parseOrbPosition(raw: string | null): { x: number; y: number } | null {
  if (raw === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch (err) {
    console.debug('[orb] saved position is not JSON', err);
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const { x, y } = value as Record<string, unknown>;
  return Number.isInteger(x) && Number.isInteger(y) ? { x: x as number, y: y as number } : null;
}
