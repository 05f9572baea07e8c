import { create } from 'zustand';

export type ToastType = 'success' | 'error' | 'info';

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface ToastItem {
  id: string;
  message: string;
  type: ToastType;
  duration: number;
  action?: ToastAction;
}

export const VISIBLE_TOASTS = 6;
const DEFAULT_DURATION_MS = 3_000;

interface ToastState {
  items: ToastItem[];
  /** Items pushed out of the visible six, shown as "+N". */
  overflow: number;
  dismiss: (id: string) => void;
}

const timers = new Map<string, ReturnType<typeof setTimeout>>();

export const useToastStore = create<ToastState>()((set, get) => ({
  items: [],
  overflow: 0,
  dismiss(id) {
    const timer = timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.delete(id);
    const { items, overflow } = get();
    const remaining = items.filter((item) => item.id !== id);
    const removed = items.length - remaining.length;
    if (removed === 0) return;
    set({ items: remaining, overflow: remaining.length === 0 ? 0 : Math.max(0, overflow - removed) });
  },
}));

function toastId(): string {
  return `${Date.now()}-${Math.random().toString(36).slice(2, 5).padEnd(3, '0')}`;
}

/** Usable from anywhere, before or without any view. */
export function showToast(
  message: string,
  type: ToastType = 'info',
  duration: number = DEFAULT_DURATION_MS,
  action?: ToastAction,
): string {
  const item: ToastItem = { id: toastId(), message, type, duration, action };
  useToastStore.setState((s) => ({
    items: [...s.items, item],
    overflow: s.items.length + 1 > VISIBLE_TOASTS ? s.overflow + 1 : s.overflow,
  }));
  if (duration > 0) {
    timers.set(
      item.id,
      setTimeout(() => useToastStore.getState().dismiss(item.id), duration),
    );
  }
  return item.id;
}
