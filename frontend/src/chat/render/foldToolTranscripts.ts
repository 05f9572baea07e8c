import { escapeHtml } from './escape';

// A finished answer may carry the transcript of the tools the backend ran, as
// marker pairs. They are folded into short lines ahead of the answer. Results
// are text from a tool, so they are escaped and the fold is one HTML line: a
// result holding `</details>`, a form or a blank line cannot leave its fold.

const TRANSCRIPT = /\[工具呼叫:\s*([^\]]+)\]\s*\n\[工具結果:\s*([\s\S]*?)\](?=\s*\n|$)/g;

export const QUOTE_LIMIT = 120;
const SUMMARY_CHARS = 80;

function escapeLine(text: string): string {
  // Line breaks become character references so that the HTML block stays one line.
  return escapeHtml(text).replace(/\r?\n/g, '&#10;');
}

function foldLine(tool: string, result: string): string {
  const name = tool.trim();
  if ([...result].length <= QUOTE_LIMIT) {
    return `> 🔧 **${escapeHtml(name)}** → ${escapeHtml(result.replace(/\s*\n\s*/g, ' '))}`;
  }
  const summary = [...result.replace(/\r?\n/g, ' ')].slice(0, SUMMARY_CHARS).join('');
  return (
    `<details class="tool-result-collapse"><summary>🔧 <strong>${escapeHtml(name)}</strong> → ` +
    `${escapeHtml(summary)}…</summary><div class="tool-result-body">${escapeLine(result)}</div></details>`
  );
}

/** Removes the tool transcripts from an answer and puts their folded lines before it. */
export function foldToolTranscripts(text: string): string {
  const lines: string[] = [];
  const rest = text.replace(TRANSCRIPT, (_match, tool: string, result: string) => {
    lines.push(foldLine(tool, result));
    return '';
  });
  if (!lines.length) return text;
  const remaining = rest.replace(/\n{3,}/g, '\n\n').trim();
  // Each folded line is a block of its own.
  const folded = lines.join('\n\n');
  return remaining ? `${folded}\n\n${remaining}` : folded;
}
