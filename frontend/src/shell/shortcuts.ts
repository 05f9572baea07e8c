import type { ViewId } from '../stores/uiStore';

/** Whether the focus is somewhere typing goes (a shortcut must not act there). */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

export type ShortcutAction = 'palette' | 'sidebar' | null;

/** Ctrl/Cmd+K opens the palette anywhere; Ctrl/Cmd+B toggles the sidebar outside text fields and the workstation. */
export function shortcutFor(
  event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'target'>,
  view: ViewId,
): ShortcutAction {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return null;
  const key = event.key.toLowerCase();
  if (key === 'k') return 'palette';
  if (key === 'b' && !isTypingTarget(event.target) && view !== 'workstation') return 'sidebar';
  return null;
}
