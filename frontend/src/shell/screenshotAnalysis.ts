// Screenshot analysis: the host event `screenshot-analyze` (Alt+S, or the
// quick-action panel through the host) asks the main window to have the
// backend capture and analyse the screen; the answer goes out to the window's
// modules as the window event `screenshot-result`.

import { apiFetch } from '../api/client';
import { hostAdapter, isDesktop } from '../host/hostAdapter';

export const SCREENSHOT_TIMEOUT_MS = 60_000;

export async function analyzeScreenshot(): Promise<void> {
  try {
    const result = await apiFetch<unknown>(
      '/api/desktop/screenshot/analyze',
      { method: 'POST', body: JSON.stringify({ mode: 'full', analysis_type: 'ui' }) },
      SCREENSHOT_TIMEOUT_MS,
    );
    window.dispatchEvent(new CustomEvent('screenshot-result', { detail: result }));
  } catch (err) {
    console.warn('[screenshot] analysis failed', err);
  }
}

/** Main window, desktop shell only: answers `screenshot-analyze`. Resolves to the unsubscribe function. */
export async function listenForScreenshotRequests(): Promise<() => void> {
  if (!isDesktop) return () => undefined;
  return hostAdapter.onEvent('screenshot-analyze', () => void analyzeScreenshot());
}
