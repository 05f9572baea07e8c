import { apiFetch } from '../api/client';
import { hostAdapter } from '../host/hostAdapter';
import { isViewId, useUIStore, type ViewId } from '../stores/uiStore';
import { isRecord } from '../util/storage';

const SCREENSHOT_TIMEOUT_MS = 60_000;

/** The view a `navigate` payload names (a view id, or an object with `view`); null for anything else. */
export function navigationTarget(payload: unknown): ViewId | null {
  const view = isRecord(payload) ? payload.view : payload;
  return isViewId(view) ? view : null;
}

async function analyzeScreenshot(): Promise<void> {
  try {
    const result = await apiFetch(
      '/api/desktop/screenshot/analyze',
      { method: 'POST', body: JSON.stringify({ mode: 'full', analysis_type: 'ui' }) },
      SCREENSHOT_TIMEOUT_MS,
    );
    window.dispatchEvent(new CustomEvent('screenshot-result', { detail: result }));
  } catch (err) {
    console.warn('[shell] screenshot analysis failed', err);
  }
}

/**
 * The main window's host events: `navigate` switches views (unknown names are
 * ignored), `screenshot-analyze` runs the analysis and broadcasts its result.
 * Resolves to the function that stops listening.
 */
export function listenToHostEvents(): () => void {
  const pending = [
    hostAdapter.onEvent('navigate', (payload) => {
      const view = navigationTarget(payload);
      if (view) useUIStore.getState().setView(view);
      else console.warn('[shell] navigate: not a view', payload);
    }),
    hostAdapter.onEvent('screenshot-analyze', () => void analyzeScreenshot()),
  ];
  return () => {
    for (const p of pending) void p.then((stop) => stop()).catch(() => undefined);
  };
}
