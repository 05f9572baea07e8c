import hljs from 'highlight.js/lib/common';
import { beforeAll, describe, expect, it } from 'vitest';
import { installHighlighter } from './highlighter';
import { renderMarkdown } from './renderMarkdown';
import { StreamBlocks } from './streamBlocks';

const SAMPLE = [
  '# Title\n\nA paragraph with **bold**, *em*, `code` and a [link](https://example.com).\nA second line.\n\n',
  '- one\n- two\n\n- three (loose now)\n\n  continued inside the item\n\n',
  '1. first\n2. second\n\nAfter the list.\n\n',
  '> quoted\n> more\n\n> another quote\n\nText after.\n\n',
  '```python\ndef f():\n\n    return 1\n```\n\n',
  '~~~\nplain fence\n\n~~~\n\n',
  '    indented code\n\n    more indented\n\n',
  '| a | b |\n|---|---|\n| 1 | 2 |\n\n',
  '```mermaid\nflowchart LR\n  A --> B\n```\n\n',
  '```diff\n- old\n+ new\n```\n\n',
  'Setext heading\n===\n\n---\n\n',
  '- [x] done\n- [ ] todo\n\n',
  '![pic](https://example.com/p.png) and text\n\n',
  'Final paragraph without a trailing newline',
].join('');

const WITH_HTML = 'Intro.\n\n<div>\n\n**inside**\n\n</div>\n\nText <b>open\n\nstill bold?</b>\n\nEnd.';
const WITH_REFERENCE = 'See [the docs][d].\n\nMore text.\n\n[d]: https://example.com/docs\n\nAfter.';
const DEFINITIONS =
  'Use [the guide][g] and ![logo][img].\n\nMiddle.\n\n[g]: https://example.com/guide\n  "The guide"\n[img]: https://example.com/l.png\n\nEnd [g].';
const TECHNICAL = [
  'Use `Promise<void>` and `Vec<T>` here.\n\nA paragraph after it.\n\n',
  'Link <https://example.com/a> and <mail@example.com>.\n\nNext paragraph.\n\n',
  '| a | b |\n|---|---|\n| one<br>two | x |\n\nAfter the table.\n\n',
  'Bare Vec<T> in prose and a<b>c</b> here.\n\nStill plain?\n\n',
  'Use [the guide][g] and [G] and ![logo][img].\n\nMiddle.\n\n',
  '[g]: https://example.com/guide\n  "The guide"\n[img]: https://example.com/l.png\n\n',
  '<details>\n<summary>More</summary>\n\nInside **bold**\n\n</details>\n\nAfter details.\n\n',
  'Text <!-- a comment\n\nthat spans --> blocks.\n\n',
  'An <em>open emphasis\n\ncarried on</em> by the parser.\n\n',
  '<div>\n\n- list in html\n\n</div>\n\n',
  '```ts\nconst x: Array<number> = [];\n```\n\n',
  'Last [ref][late] before its definition.\n\n[late]: https://example.com/late\n',
].join('');

/** Streams the text in pieces of `size`, comparing each frame with a render of the whole text so far. */
function streamAndCompare(text: string, size: number): void {
  const blocks = new StreamBlocks();
  const cache: string[] = [];
  for (let end = Math.min(size, text.length); ; end = Math.min(end + size, text.length)) {
    const partial = text.slice(0, end);
    if (!blocks.update(partial)) cache.length = 0;
    for (let i = cache.length; i < blocks.finishedCount(); i += 1) {
      cache.push(renderMarkdown(blocks.block(i), { streaming: true }));
    }
    const html = cache.join('') + renderMarkdown(blocks.tail(), { streaming: true });
    expect(html, `after ${end} characters`).toBe(renderMarkdown(partial, { streaming: true }));
    if (end === text.length) return;
  }
}

describe('streaming in blocks', () => {
  beforeAll(() => installHighlighter(hljs));

  it.each([
    ['a rich answer', SAMPLE, 17],
    ['raw HTML spanning blocks', WITH_HTML, 3],
    ['a reference defined after its use', WITH_REFERENCE, 2],
    ['a technical answer with inline <, autolinks, <br> and definitions', TECHNICAL, 11],
    ['definitions with titles, one character at a time', DEFINITIONS, 1],
  ])('renders %s the same as the whole text at each step', (_, text, size) => {
    streamAndCompare(text, size);
  });

  it('keeps finished blocks and re-parses only the growing one', () => {
    const blocks = new StreamBlocks();
    blocks.update('First paragraph.\n\nSecond par');
    // A line counts once it is complete.
    expect(blocks.finishedBlocks()).toEqual([]);
    expect(blocks.update('First paragraph.\n\nSecond paragraph.\n')).toBe(true);
    expect(blocks.finishedBlocks()).toEqual(['First paragraph.\n\n']);
    expect(blocks.tail()).toBe('Second paragraph.\n');
    blocks.update('First paragraph.\n\nSecond paragraph.\n\n- a\n\n- b\n\nThird\n');
    expect(blocks.finishedBlocks()).toEqual(['First paragraph.\n\n', 'Second paragraph.\n\n- a\n\n- b\n\n']);
    expect(blocks.update('Other text')).toBe(false);
    expect(blocks.finishedCount()).toBe(0);
  });

  it('keeps splitting past inline <, autolinks, <br> in tables and definitions, and stops only for open HTML', () => {
    const blocks = new StreamBlocks();
    const flat = TECHNICAL.slice(0, TECHNICAL.indexOf('<details>'));
    blocks.update(flat);
    expect(blocks.finishedCount()).toBe(flat.split('\n\n').length - 2);
    // Definitions do not merge earlier blocks; they are rendered before each block.
    expect(
      blocks
        .tail()
        .startsWith('[g]: https://example.com/guide\n  "The guide"\n[img]: https://example.com/l.png\n\n'),
    ).toBe(true);
    const html = 'Intro.\n\n<details>\n<summary>x</summary>\n\nInside\n\n';
    blocks.update(html);
    expect(blocks.finishedBlocks()).toEqual(['Intro.\n\n']);
    blocks.update(`${html}</details>\n\nAfter.\n`);
    expect(blocks.finishedBlocks()).toEqual([
      'Intro.\n\n',
      '<details>\n<summary>x</summary>\n\nInside\n\n</details>\n\n',
    ]);
  });

  it('renders again only when a new definition is named by a finished block', () => {
    const blocks = new StreamBlocks();
    blocks.update('See [a].\n\nPlain.\n\n');
    expect(blocks.update('See [a].\n\nPlain.\n\n[b]: https://b.example\n')).toBe(true);
    expect(blocks.update('See [a].\n\nPlain.\n\n[b]: https://b.example\n[a]: https://a.example\n')).toBe(
      false,
    );
  });

  it('does not split inside a fence with blank lines', () => {
    const blocks = new StreamBlocks();
    blocks.update('```\na\n\nb\n\nc\n```\n\nafter\n');
    expect(blocks.finishedBlocks()).toEqual(['```\na\n\nb\n\nc\n```\n\n']);
  });
});
