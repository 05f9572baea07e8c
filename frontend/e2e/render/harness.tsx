import { createRoot, type Root } from 'react-dom/client';
import { flushSync } from 'react-dom';
import createDOMPurify from 'dompurify';
import { marked } from 'marked';
import '../../src/theme.css';
import { MarkdownMessage } from '../../src/chat/render/MarkdownMessage';
import { setCodeRunner } from '../../src/chat/render/codeRunner';
import { foldToolTranscripts } from '../../src/chat/render/foldToolTranscripts';
import { forgeries } from '../../src/chat/render/forgeryCases';
import { isHighlighterReady, loadHighlighter } from '../../src/chat/render/highlighter';
import { MessageView } from '../../src/chat/render/messageView';
import { renderMarkdown } from '../../src/chat/render/renderMarkdown';
import { StreamBlocks } from '../../src/chat/render/streamBlocks';
import { inspectAnswer } from './inspect';

// What the browser tests reach in the page: the real renderer, a message
// component to mount, and a streaming run that measures each chunk.

const rootElement = document.getElementById('root') as HTMLElement;

/** Content-policy violations, with the element that caused each. */
const violations: string[] = [];
document.addEventListener('securitypolicyviolation', (event) => {
  const target =
    event.target instanceof Element ? event.target.outerHTML.slice(0, 200) : String(event.target);
  violations.push(`${event.effectiveDirective}: ${target} ${event.sample}`);
});
let root: Root | null = null;
const turnViews: MessageView[] = [];

/** Every code the runner was handed, in order. */
const runs: string[] = [];

setCodeRunner(async (language, code) => ({
  stdout: `ran ${runs.push(code) && language}: ${code.length} characters\n`,
  stderr: '',
  exit_code: 0,
  duration_ms: 7,
}));

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? 0;
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

const harness = {
  violations,
  renderMarkdown,
  foldToolTranscripts,
  inspectAnswer,
  /**
   * Renders each payload into a message box of its own and answers the
   * problems found. The sanitiser parses hostile markup in an inert document,
   * which the content policy may already report; what counts is that the
   * rendered HTML, once in the page, causes no violation at all.
   */
  async renderCorpus(payloads: { name: string; text: string }[]) {
    rootElement.replaceChildren();
    const outputs = payloads.map((payload) => renderMarkdown(foldToolTranscripts(payload.text)));
    await new Promise((resolve) => setTimeout(resolve, 50));
    const before = violations.length;
    const found: { name: string; problems: string[] }[] = [];
    payloads.forEach((payload, index) => {
      const box = document.createElement('div');
      box.className = 'markdown-message';
      box.dataset.payload = payload.name;
      box.innerHTML = outputs[index];
      rootElement.appendChild(box);
      const problems = inspectAnswer(box);
      if (problems.length) found.push({ name: payload.name, problems });
    });
    await new Promise((resolve) => setTimeout(resolve, 300));
    return { found, violations: violations.slice(before) };
  },
  /** Split points where rendering in blocks differs from rendering the whole text. */
  blockMismatches(text: string): number[] {
    const mismatches: number[] = [];
    const blocks = new StreamBlocks();
    const cache: string[] = [];
    for (let end = 1; end <= text.length; end += 1) {
      const partial = text.slice(0, end);
      if (!blocks.update(partial)) cache.length = 0;
      for (let i = cache.length; i < blocks.finishedCount(); i += 1) {
        cache.push(renderMarkdown(blocks.block(i), { streaming: true }));
      }
      const html = cache.join('') + renderMarkdown(blocks.tail(), { streaming: true });
      if (html !== renderMarkdown(partial, { streaming: true })) mismatches.push(end);
    }
    return mismatches;
  },
  /** The same through the message's DOM: its HTML after each step against a fresh render. */
  async domMismatches(text: string, step: number): Promise<number[]> {
    const host = document.createElement('div');
    rootElement.replaceChildren(host);
    const view = new MessageView(host);
    const fresh = document.createElement('div');
    const mismatches: number[] = [];
    for (let end = step; ; end = Math.min(end + step, text.length)) {
      view.set(text.slice(0, end), true);
      view.flush();
      fresh.innerHTML = renderMarkdown(text.slice(0, end), { streaming: true });
      if (host.innerHTML !== fresh.innerHTML) mismatches.push(end);
      if (end >= text.length) break;
    }
    view.dispose();
    return mismatches;
  },
  /**
   * Mounts each answer as a finished message, then clicks every Copy and Run
   * button in it: each must copy and run exactly the code its block shows.
   */
  async forgedControls(cases: [string, string][]) {
    const found: { name: string; problems: string[] }[] = [];
    for (const [name, text] of cases) {
      harness.mount(text);
      const box = document.querySelector('.markdown-message') as Element;
      const problems = forgeries(box);
      for (const button of box.querySelectorAll<HTMLElement>('.code-copy-btn, .code-run-btn')) {
        const shown = button.closest('.code-block-wrapper')?.querySelector('pre > code')?.textContent ?? '';
        const ran = runs.length;
        await navigator.clipboard.writeText('');
        button.click();
        if (button.classList.contains('code-copy-btn')) {
          let copied = '';
          for (let i = 0; i < 100 && !copied; i += 1) {
            await new Promise((resolve) => setTimeout(resolve, 20));
            copied = await navigator.clipboard.readText();
          }
          if (copied !== shown)
            problems.push(`copied ${JSON.stringify(copied)}, shown ${JSON.stringify(shown)}`);
        } else {
          await new Promise((resolve) => setTimeout(resolve, 0));
          if (runs.length !== ran + 1 || runs[ran] !== shown) {
            problems.push(`ran ${JSON.stringify(runs.slice(ran))}, shown ${JSON.stringify(shown)}`);
          }
        }
      }
      if (problems.length) found.push({ name, problems });
      harness.unmount();
    }
    return found;
  },
  highlighterReady: async () => {
    await loadHighlighter();
    return isHighlighterReady();
  },
  setTheme(theme: 'light' | 'dark') {
    if (theme === 'light') document.documentElement.setAttribute('data-theme', 'light');
    else document.documentElement.removeAttribute('data-theme');
  },
  mount(content: string, streaming = false) {
    root ??= createRoot(rootElement);
    flushSync(() => root?.render(<MarkdownMessage content={content} streaming={streaming} messageId="m1" />));
  },
  unmount() {
    root?.unmount();
    root = null;
  },
  /**
   * Streams `text` in `chunks` pieces, one per animation frame, and times
   * the chunks whose text ends within 2 KB below each of `sizes` (bytes of
   * UTF-16 text): the message renderer on every chunk, and beside it the
   * naive way (the whole text through marked and DOMPurify into the box) on
   * the same measured chunks only. Then times the end of the answer.
   */
  async streamAt(text: string, chunks: number, sizes: number[]) {
    const host = document.createElement('div');
    host.className = 'markdown-message streaming';
    const naiveHost = document.createElement('div');
    naiveHost.className = 'markdown-message';
    rootElement.replaceChildren(host, naiveHost);
    const purify = createDOMPurify(window);
    const view = new MessageView(host);
    const size = Math.ceil(text.length / chunks);
    const ours = sizes.map(() => [] as number[]);
    const naive = sizes.map(() => [] as number[]);
    const windowOf = (end: number) => sizes.findIndex((s) => end <= s && end > s - 2048);
    for (let end = size; ; end = Math.min(end + size, text.length)) {
      await nextFrame();
      const at = windowOf(end);
      let started = performance.now();
      view.set(text.slice(0, end), true);
      view.flush();
      void host.offsetHeight;
      if (at >= 0) {
        ours[at].push(performance.now() - started);
        await nextFrame();
        started = performance.now();
        naiveHost.innerHTML = purify.sanitize(
          marked.parse(text.slice(0, end), { async: false, gfm: true, breaks: true }),
        );
        void naiveHost.offsetHeight;
        naive[at].push(performance.now() - started);
      }
      if (end >= text.length) break;
    }
    naiveHost.remove();
    await nextFrame();
    const longTasks: number[] = [];
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longTasks.push(entry.duration);
    });
    observer.observe({ type: 'longtask', buffered: false });
    const started = performance.now();
    host.className = 'markdown-message';
    view.set(text, false);
    void host.offsetHeight;
    const finishMs = performance.now() - started;
    await nextFrame();
    await new Promise((resolve) => setTimeout(resolve, 50));
    observer.disconnect();
    view.dispose();
    rootElement.replaceChildren();
    return {
      ours: ours.map(median),
      naive: naive.map(median),
      samples: ours.map((list) => list.length),
      finishMs,
      longestTaskMs: longTasks.length ? Math.max(...longTasks) : 0,
    };
  },
  /**
   * Streams `turns` answers, each as a message of its own in a list, chunk by
   * chunk, and finishes each; the messages stay until `clearTurns`.
   */
  streamTurns(texts: string[], chunks: number) {
    const list = document.createElement('div');
    list.id = 'turns';
    rootElement.replaceChildren(list);
    for (const text of texts) {
      const host = document.createElement('div');
      host.className = 'markdown-message';
      list.appendChild(host);
      const view = new MessageView(host);
      const size = Math.ceil(text.length / chunks);
      for (let end = size; end < text.length; end += size) {
        view.set(text.slice(0, end), true);
        view.flush();
      }
      view.set(text, false);
      turnViews.push(view);
    }
    void list.offsetHeight;
    return list.childElementCount;
  },
  clearTurns() {
    for (const view of turnViews.splice(0)) view.dispose();
    rootElement.replaceChildren();
  },
  /**
   * Streams `text` in `chunks` pieces, one per animation frame, through the
   * message's DOM renderer, and times each chunk's render and layout.
   */
  async stream(text: string, chunks: number) {
    const host = document.createElement('div');
    host.className = 'markdown-message streaming';
    rootElement.replaceChildren(host);
    const view = new MessageView(host);
    const size = Math.ceil(text.length / chunks);
    const costs: { at: number; ms: number }[] = [];
    const longTasks: number[] = [];
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) longTasks.push(entry.duration);
    });
    observer.observe({ type: 'longtask', buffered: false });
    for (let end = size; ; end = Math.min(end + size, text.length)) {
      await nextFrame();
      const started = performance.now();
      view.set(text.slice(0, end), true);
      view.flush();
      void host.offsetHeight; // layout of the change is part of its cost
      costs.push({ at: end, ms: performance.now() - started });
      if (end >= text.length) break;
    }
    await nextFrame();
    observer.disconnect();
    view.set(text, false);
    const ms = costs.map((c) => c.ms);
    const quarter = Math.floor(costs.length / 4);
    view.dispose();
    return {
      chunks: costs.length,
      medianMs: median(ms),
      firstQuarterMedianMs: median(ms.slice(0, quarter)),
      lastQuarterMedianMs: median(ms.slice(-quarter)),
      maxMs: Math.max(...ms),
      longTasks,
    };
  },
};

declare global {
  interface Window {
    renderHarness: typeof harness;
  }
}

window.renderHarness = harness;
document.body.dataset.ready = 'true';
