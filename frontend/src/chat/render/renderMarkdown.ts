import { Marked, type Tokens } from 'marked';
import { translate } from '../../i18n';
import { encodeData, escapeHtml } from './escape';
import { highlightCode } from './highlighter';
import { sanitizeAnswerHtml } from './sanitize';
import { TRUST_ATTR, TRUST_MARKER, isRunnable } from './trust';

export interface RenderOptions {
  /**
   * Set while the answer is still arriving: code without a language is then
   * shown plain instead of being detected, which keeps detection off the path
   * of every streamed chunk.
   */
  streaming?: boolean;
}

const trusted = `${TRUST_ATTR}="${TRUST_MARKER}"`;

function fenceLanguage(info: string | undefined): string {
  return (info ?? '').trim().split(/\s+/)[0] ?? '';
}

function codeBlock(code: string, info: string | undefined, detect: boolean): string {
  const language = fenceLanguage(info);
  const lower = language.toLowerCase();
  if (lower === 'mermaid') {
    return `<div class="mermaid-block" ${trusted} data-chart="${encodeData(code)}">${escapeHtml(code)}</div>\n`;
  }
  if (lower === 'diff') {
    return `<div class="diff-block" ${trusted} data-diff="${encodeData(code)}">${escapeHtml(code)}</div>\n`;
  }
  const encoded = encodeData(code);
  const run = isRunnable(lower)
    ? `<button type="button" class="code-run-btn" ${trusted} data-code="${encoded}" data-lang="${escapeHtml(lower)}">&#9654; ${escapeHtml(translate('run'))}</button>`
    : '';
  const copy = `<button type="button" class="code-copy-btn" ${trusted} data-code="${encoded}">${escapeHtml(translate('copy'))}</button>`;
  return (
    `<div class="code-block-wrapper" ${trusted} data-lang="${escapeHtml(language)}">` +
    `<div class="code-block-header"><span class="code-lang">${escapeHtml(language || 'text')}</span>` +
    `<div class="code-block-actions">${run}${copy}</div></div>` +
    `<pre class="hljs"><code>${highlightCode(code, lower, detect)}</code></pre></div>\n`
  );
}

function createMarked(detect: boolean): Marked {
  return new Marked({
    gfm: true,
    breaks: true,
    renderer: {
      code(token: Tokens.Code) {
        return codeBlock(token.text, token.lang, detect);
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

const finishedParser = createMarked(true);
const streamingParser = createMarked(false);

/** Turns an answer's Markdown into sanitised HTML. */
export function renderMarkdown(text: string, options: RenderOptions = {}): string {
  const parser = options.streaming ? streamingParser : finishedParser;
  const html = parser.parse(text, { async: false });
  return sanitizeAnswerHtml(html);
}
