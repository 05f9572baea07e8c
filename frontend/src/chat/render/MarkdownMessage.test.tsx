import { act, cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ensureLanguageLoaded, setLanguage, translate } from '../../i18n';
import { setCodeRunner, type CodeRunResult } from './codeRunner';
import { MarkdownMessage } from './MarkdownMessage';

afterEach(() => {
  cleanup();
  setCodeRunner(null);
  vi.restoreAllMocks();
});

const PYTHON = '```python\nprint(6 * 7)\n```';

function click(el: Element | null): MouseEvent {
  const event = new MouseEvent('click', { bubbles: true, cancelable: true });
  act(() => {
    (el as Element).dispatchEvent(event);
  });
  return event;
}

describe('MarkdownMessage', () => {
  it('runs a code block through the installed runner and shows the outcome', async () => {
    const runner = vi.fn(async () => ({ stdout: '42\n', stderr: '', exit_code: 0, duration_ms: 12 }));
    setCodeRunner(runner);
    const { container } = render(<MarkdownMessage content={PYTHON} />);
    const button = container.querySelector('.code-run-btn') as HTMLElement;
    click(button);
    expect(button.classList.contains('is-running')).toBe(true);
    expect(button.textContent).toBe(`▶ ${translate('running')}`);
    await waitFor(() => expect(container.querySelector('.code-run-stdout')?.textContent).toBe('42\n'));
    expect(runner).toHaveBeenCalledWith('python', 'print(6 * 7)');
    expect(container.querySelector('.code-run-meta')?.textContent).toContain('12 ms');
    expect(button.textContent).toBe(`▶ ${translate('run')}`);
    expect(button.classList.contains('is-running')).toBe(false);
  });

  it('shows a failed run as an error with exit code -1, and ignores clicks while running', async () => {
    let fail: (reason: Error) => void = () => undefined;
    const runner = vi.fn(() => new Promise<never>((_, reject) => (fail = reject)));
    setCodeRunner(runner);
    const { container } = render(<MarkdownMessage content={PYTHON} />);
    const button = container.querySelector('.code-run-btn') as HTMLElement;
    click(button);
    click(button);
    expect(runner).toHaveBeenCalledTimes(1);
    await act(async () => fail(new Error('sandbox unavailable')));
    await waitFor(() =>
      expect(container.querySelector('.code-run-stderr')?.textContent).toBe('sandbox unavailable'),
    );
    expect(container.querySelector('.code-run-meta')?.textContent).toContain('-1');
  });

  it.each(['en', 'ja'] as const)('relabels code blocks once the %s dictionary has arrived', async (code) => {
    const { container } = render(<MarkdownMessage content={PYTHON} />);
    expect(container.querySelector('.code-copy-btn')?.textContent).toBe('複製');
    try {
      act(() => setLanguage(code));
      await act(() => ensureLanguageLoaded(code));
      const expected = { en: ['Copy', '▶ Run'], ja: ['コピー', '▶ 実行'] }[code];
      await waitFor(() =>
        expect([
          container.querySelector('.code-copy-btn')?.textContent,
          container.querySelector('.code-run-btn')?.textContent,
        ]).toEqual(expected),
      );
    } finally {
      act(() => setLanguage('zh-TW'));
    }
  });

  it('opens http(s) links outside the page and keeps other links from navigating', () => {
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    const { container } = render(<MarkdownMessage content={'[out](https://example.com/a) [in](#part)'} />);
    const [external, anchor] = container.querySelectorAll('a');
    expect(click(external).defaultPrevented).toBe(true);
    expect(open).toHaveBeenCalledWith('https://example.com/a', '_blank', 'noopener,noreferrer');
    expect(click(anchor).defaultPrevented).toBe(false);
  });

  it('loads a remote image only when its placeholder is clicked', () => {
    const { container } = render(<MarkdownMessage content={'![cat](https://img.example.com/cat.png)'} />);
    expect(container.querySelector('img')).toBeNull();
    click(container.querySelector('button.remote-image'));
    const img = container.querySelector('img') as HTMLImageElement;
    expect(img.getAttribute('src')).toBe('https://img.example.com/cat.png');
    expect(img.alt).toBe('cat');
    expect(img.referrerPolicy).toBe('no-referrer');
  });

  it('keeps the nodes of finished blocks while the answer streams, and folds tools at the end', async () => {
    const first = 'First paragraph.\n\n';
    const { container, rerender } = render(<MarkdownMessage content={`${first}Sec`} streaming />);
    const box = container.querySelector('.markdown-message') as HTMLElement;
    expect(box.classList.contains('streaming')).toBe(true);
    await waitFor(() => expect(box.textContent).toContain('Sec'));
    rerender(<MarkdownMessage content={`${first}Second.\n\nThird`} streaming />);
    await waitFor(() => expect(box.textContent).toContain('Third'));
    const kept = box.firstElementChild;
    rerender(<MarkdownMessage content={`${first}Second.\n\nThird and more`} streaming />);
    await waitFor(() => expect(box.textContent).toContain('more'));
    expect(box.firstElementChild).toBe(kept);

    const finished = `[工具呼叫: clock]\n[工具結果: 10:00]\n${first}Done.`;
    rerender(<MarkdownMessage content={finished} />);
    expect(box.classList.contains('streaming')).toBe(false);
    expect(box.querySelector('blockquote')?.textContent).toContain('clock');
    expect(box.textContent).not.toContain('工具呼叫');
  });
});

describe('MessageView', () => {
  it('renders a streaming answer at most once per animation frame, with the latest text', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((fn) => frames.push(fn));
    const { MessageView } = await import('./messageView');
    const host = document.createElement('div');
    const view = new MessageView(host);
    for (const text of ['He', 'Hello', 'Hello wor', 'Hello world']) view.set(text, true);
    expect(frames).toHaveLength(1);
    expect(host.innerHTML).toBe('');
    frames[0](0);
    expect(host.textContent?.trim()).toBe('Hello world');
    view.set('Hello world!', true);
    expect(frames).toHaveLength(2);
    view.dispose();
  });

  it("keeps a code block's run output, finished or still running, when the message renders again", async () => {
    const { MessageView } = await import('./messageView');
    let finish: (stdout: string) => void = () => undefined;
    setCodeRunner(
      vi.fn((_: string, code: string): Promise<CodeRunResult> =>
        code.includes('6 * 7')
          ? Promise.resolve({ stdout: '42\n', stderr: '', exit_code: 0, duration_ms: 3 })
          : new Promise((resolve) => (finish = (stdout) => resolve({ stdout, stderr: '', exit_code: 0 }))),
      ),
    );
    const host = document.createElement('div');
    document.body.appendChild(host);
    const view = new MessageView(host);
    view.set(`${PYTHON}\n\nText between.\n\n\`\`\`python\nprint(input())\n\`\`\``, false);
    const [first, second] = host.querySelectorAll('.code-run-btn');
    click(first);
    await waitFor(() => expect(host.querySelector('.code-run-stdout')?.textContent).toBe('42\n'));
    click(second);
    await waitFor(() => expect(host.querySelectorAll('.code-run-status')).toHaveLength(1));

    act(() => view.refresh()); // as when the highlighter arrives or the language changes
    const blocks = host.querySelectorAll('.code-block-wrapper');
    expect(blocks[0].querySelector('.code-run-stdout')?.textContent).toBe('42\n');
    expect(blocks[1].querySelector('.code-run-status')).not.toBeNull();
    const running = blocks[1].querySelector('.code-run-btn') as HTMLElement;
    expect(running.classList.contains('is-running')).toBe(true);

    await act(async () => finish('typed\n'));
    await waitFor(() => expect(blocks[1].querySelector('.code-run-stdout')?.textContent).toBe('typed\n'));
    expect(running.classList.contains('is-running')).toBe(false);
    expect(running.textContent).toBe(`▶ ${translate('run')}`);
    expect(host.querySelectorAll('.code-run-result')).toHaveLength(2);
    view.dispose();
    host.remove();
  });
});

describe('the end of a stream', () => {
  it.each([
    ['keeps the finished blocks', 'First.\n\n```python\nprint(1)\n```\n\nLast words', true],
    [
      'renders again when a block holds code without a language',
      'First.\n\n```\nplain\n```\n\nLast\n\nMore',
      false,
    ],
    ['renders again when tools are folded', '[工具呼叫: clock]\n[工具結果: 10:00]\n\nFirst.\n\nLast', false],
  ])('%s, and shows what a whole render shows', async (_, text, kept) => {
    const { MessageView } = await import('./messageView');
    const { renderMarkdown } = await import('./renderMarkdown');
    const { foldToolTranscripts } = await import('./foldToolTranscripts');
    const host = document.createElement('div');
    const view = new MessageView(host);
    view.set(text, true);
    view.flush();
    const first = host.firstChild;
    view.set(text, false);
    expect(host.firstChild === first).toBe(kept);
    expect(host.innerHTML).toBe(renderMarkdown(foldToolTranscripts(text)));
    view.dispose();
  });
});
