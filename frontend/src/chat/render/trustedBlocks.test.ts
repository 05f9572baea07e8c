import { describe, expect, it } from 'vitest';
import { foldToolTranscripts } from './foldToolTranscripts';
import { forgeries, forgeryCases } from './forgeryCases';
import { renderMarkdown } from './renderMarkdown';

// An answer's raw HTML may leave a tag open right where the renderer puts one
// of its own blocks. Whatever it does, the only working controls are the
// renderer's, and each carries exactly the code its block shows.

function rendered(text: string): HTMLElement {
  const box = document.createElement('div');
  box.innerHTML = renderMarkdown(foldToolTranscripts(text));
  return box;
}

describe('trusted blocks beside an answer’s raw HTML', () => {
  it.each(forgeryCases())('%s', (_, text) => {
    expect(forgeries(rendered(text))).toEqual([]);
  });

  it('still renders every block when no HTML is near', () => {
    const box = rendered(
      '```python\nprint(1)\n```\n\n```mermaid\nflowchart LR\n  A --> B\n```\n\n```diff\n- a\n+ b\n```',
    );
    expect(box.querySelectorAll('.code-run-btn, .code-copy-btn, .mermaid-block, .diff-block')).toHaveLength(
      4,
    );
  });
});
