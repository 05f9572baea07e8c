// Secrets that markup written by a model cannot know. The page-load marker is
// the root of the key each render gives the slots of its own blocks; answer
// markup that imitates the renderer's elements is removed by the sanitiser.

function makeMarker(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `${Math.random().toString(36).slice(2)}-${Date.now().toString(36)}`;
}

export const TRUST_MARKER: string = makeMarker();
export const TRUST_ATTR = 'data-zorvi-trusted';

/** Marks where a render puts one of its own blocks; the value is that render's key and the block's number. */
export const SLOT_ATTR = 'data-zorvi-slot';

let renders = 0;

/** A key for one render's slots: unknown to the answer, and never the same twice. */
export function nextRenderKey(): string {
  renders += 1;
  return `${TRUST_MARKER}-${renders.toString(36)}`;
}

/** Class names that only the renderer may hand out. */
export const RESERVED_CLASSES: readonly string[] = [
  'code-run-btn',
  'code-copy-btn',
  'code-block-wrapper',
  'mermaid-block',
  'diff-block',
  'remote-image',
];

/** Every class of the app's controls in a message: kept off the markup of answers and diagrams. */
export const CONTROL_CLASSES: readonly string[] = [
  ...RESERVED_CLASSES,
  'code-block-header',
  'code-block-actions',
  'code-lang',
  'code-run-result',
  'is-running',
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
