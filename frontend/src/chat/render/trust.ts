// The renderer's own interactive elements carry this page-load secret in
// `data-zorvi-trusted`. Markup written by a model cannot know it, so anything
// that imitates those elements without it is removed by the sanitiser.

function makeMarker(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `${Math.random().toString(36).slice(2)}-${Date.now().toString(36)}`;
}

export const TRUST_MARKER: string = makeMarker();
export const TRUST_ATTR = 'data-zorvi-trusted';

/** Class names that only the renderer may hand out. */
export const RESERVED_CLASSES: readonly string[] = [
  'code-run-btn',
  'code-copy-btn',
  'code-block-wrapper',
  'mermaid-block',
  'diff-block',
  'remote-image',
];

/** Data attributes that only the renderer may write. */
export const RESERVED_DATA_ATTRS: readonly string[] = [
  'data-chart',
  'data-code',
  'data-lang',
  'data-run',
  'data-diff',
  'data-src',
  'data-alt',
];

export const RUNNABLE_LANGUAGES: ReadonlySet<string> = new Set([
  'python',
  'javascript',
  'typescript',
  'bash',
  'sh',
  'shell',
]);

export function isRunnable(language: string): boolean {
  return RUNNABLE_LANGUAGES.has(language.toLowerCase());
}
