import { Marked, type Tokens } from 'marked';
import { translate } from '../../i18n';
import { encodeData, escapeHtml } from './escape';
import { highlightCode } from './highlighter';
import { sanitizeAnswer, type BlockSlots } from './sanitize';
import { SLOT_ATTR, isRunnable, nextRenderKey } from './trust';

export interface RenderOptions {
  /**
   * Set while the answer is still arriving: code without a language is then
   * shown plain instead of being detected, which keeps detection off the path
   * of every streamed chunk.
   */
  streaming?: boolean;
}

interface Fence {
  code: string;
  info: string | undefined;
}

// Fenced blocks are the renderer's own: the Markdown step leaves an empty slot
// for each and the sanitiser puts the block, built here as elements, in its
// place (see sanitize.ts). Parsing is synchronous, so one render's fences and
// key are module state while it runs.
let fences: Fence[] = [];
let renderKey = '';

function fenceLanguage(info: string | undefined): string {
  return (info ?? '').trim().split(/\s+/)[0] ?? '';
}

function element(doc: Document, tag: string, className: string, text?: string): HTMLElement {
  const el = doc.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function button(doc: Document, className: string, code: string, label: string): HTMLElement {
  const el = doc.createElement('button');
  el.setAttribute('type', 'button');
  el.className = className;
  el.setAttribute('data-code', code);
  el.textContent = label;
  return el;
}

/** A diagram or diff placeholder: its source encoded for the component and shown as text until then. */
function sourceBlock(doc: Document, className: string, attr: string, code: string): HTMLElement {
  const el = element(doc, 'div', className, code);
  el.setAttribute(attr, encodeData(code));
  return el;
}

function codeBlock(doc: Document, { code, info }: Fence, detect: boolean): HTMLElement {
  const language = fenceLanguage(info);
  const lower = language.toLowerCase();
  if (lower === 'mermaid') return sourceBlock(doc, 'mermaid-block', 'data-chart', code);
  if (lower === 'diff') return sourceBlock(doc, 'diff-block', 'data-diff', code);
  const encoded = encodeData(code);
  const wrapper = element(doc, 'div', 'code-block-wrapper');
  wrapper.setAttribute('data-lang', language);
  const header = element(doc, 'div', 'code-block-header');
  const actions = element(doc, 'div', 'code-block-actions');
  if (isRunnable(lower)) {
    const run = button(doc, 'code-run-btn', encoded, `▶ ${translate('run')}`);
    run.setAttribute('data-lang', lower);
    actions.appendChild(run);
  }
  actions.appendChild(button(doc, 'code-copy-btn', encoded, translate('copy')));
  header.append(element(doc, 'span', 'code-lang', language || 'text'), actions);
  const pre = element(doc, 'pre', 'hljs');
  const codeEl = doc.createElement('code');
  // The highlighter's output: its spans around escaped text.
  codeEl.innerHTML = highlightCode(code, lower, detect);
  pre.appendChild(codeEl);
  wrapper.append(header, pre);
  return wrapper;
}

function createMarked(): Marked {
  return new Marked({
    gfm: true,
    breaks: true,
    renderer: {
      code(token: Tokens.Code) {
        fences.push({ code: token.text, info: token.lang });
        return `<div ${SLOT_ATTR}="${renderKey}:${fences.length - 1}"></div>\n`;
      },
      codespan(token: Tokens.Codespan) {
        return `<code class="inline-code">${escapeHtml(token.text)}</code>`;
      },
      checkbox(token: Tokens.Checkbox) {
        return `<span class="task-check">${token.checked ? '☑' : '☐'}</span> `;
      },
    },
  });
}

const parser = createMarked();

/**
 * Renders an answer's Markdown into sanitised nodes, held by a box of an inert
 * document; the caller moves them where they belong.
 */
export function renderMarkdownInto(text: string, options: RenderOptions = {}): HTMLElement {
  const detect = !options.streaming;
  fences = [];
  renderKey = nextRenderKey();
  let html: string;
  try {
    html = parser.parse(text, { async: false });
  } catch (error) {
    fences = [];
    throw error;
  }
  const own = fences;
  fences = [];
  const slots: BlockSlots = {
    key: renderKey,
    build: (index, doc) => codeBlock(doc, own[index], detect),
  };
  return sanitizeAnswer(html, own.length ? slots : undefined);
}

/** Turns an answer's Markdown into sanitised HTML. */
export function renderMarkdown(text: string, options: RenderOptions = {}): string {
  return renderMarkdownInto(text, options).innerHTML;
}
