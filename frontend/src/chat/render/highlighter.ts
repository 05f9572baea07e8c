import type { HLJSApi } from 'highlight.js';
import { escapeHtml } from './escape';

// highlight.js sits in its own chunk. Until it has arrived, code renders as
// escaped text; listeners hear once when it is ready so that open messages can
// render again with colours.

/** Automatic detection tries every common language, so it is kept to small blocks. */
export const DETECTION_LIMIT_CHARS = 8_000;

let hljs: HLJSApi | null = null;
let loading: Promise<HLJSApi | null> | null = null;
const listeners = new Set<() => void>();

export function loadHighlighter(): Promise<HLJSApi | null> {
  if (!loading) {
    loading = import('./hljsCommon')
      .then((module) => {
        hljs = module.default;
        for (const listener of [...listeners]) listener();
        return hljs;
      })
      .catch((error: unknown) => {
        console.error('[render] the highlighter could not be loaded', error);
        loading = null;
        return null;
      });
  }
  return loading;
}

export function isHighlighterReady(): boolean {
  return hljs !== null;
}

export function onHighlighterReady(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** For tests that render with a highlighter already in hand. */
export function installHighlighter(api: HLJSApi | null): void {
  hljs = api;
  if (api) for (const listener of [...listeners]) listener();
}

export function knowsLanguage(language: string): boolean {
  return !!language && !!hljs?.getLanguage(language);
}

/**
 * Highlighted HTML of a piece of code: with the named language when the
 * highlighter knows it, else by detection when `detect` is set and the code is
 * small enough, else the escaped text. Failures fall back to escaped text.
 */
export function highlightCode(code: string, language: string, detect: boolean): string {
  if (!hljs) {
    void loadHighlighter();
    return escapeHtml(code);
  }
  try {
    if (language && hljs.getLanguage(language)) {
      return hljs.highlight(code, { language, ignoreIllegals: true }).value;
    }
    if (detect && code.length <= DETECTION_LIMIT_CHARS) return hljs.highlightAuto(code).value;
  } catch {
    // fall through to plain text
  }
  return escapeHtml(code);
}

/** The language detection picks for a piece of code, or the empty text. */
export function detectLanguage(code: string): string {
  if (!hljs || !code || code.length > DETECTION_LIMIT_CHARS) return '';
  try {
    return hljs.highlightAuto(code).language ?? '';
  } catch {
    return '';
  }
}
