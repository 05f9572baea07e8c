import { createRoot, type Root } from 'react-dom/client';
import { translate } from '../../i18n';
import { desktopShell, isDesktop } from '../../host/hostAdapter';
import { getCodeRunner, type CodeRunResult } from './codeRunner';
import { DiffBlockView } from './DiffView';
import { decodeData } from './escape';
import { foldToolTranscripts } from './foldToolTranscripts';
import { MermaidDiagram } from './MermaidDiagram';
import { renderMarkdownInto, type RenderOptions } from './renderMarkdown';
import { RunResult, type RunState } from './RunResult';
import { StreamBlocks } from './streamBlocks';
import { isRunnable } from './trust';

// The DOM side of one message: it owns the container's children, renders the
// streamed text at most once per animation frame (re-using finished blocks),
// renders a finished message once with its tool transcripts folded, and mounts
// the diagram, diff and run-result components into the rendered HTML. Each
// render's nodes are moved in as they are, never serialised and parsed again;
// at the end of a stream the finished blocks stay and only the rest renders.

export const RUN_TIMEOUT_MS = 40_000;
const COPIED_MS = 2_000;

function schedule(fn: () => void): number {
  return typeof window.requestAnimationFrame === 'function'
    ? window.requestAnimationFrame(fn)
    : window.setTimeout(fn, 16);
}

function unschedule(id: number): void {
  if (typeof window.cancelAnimationFrame === 'function') window.cancelAnimationFrame(id);
  else window.clearTimeout(id);
}

function openExternal(url: string): void {
  const fallback = () => void window.open(url, '_blank', 'noopener,noreferrer');
  if (isDesktop) desktopShell.openUrl(url).catch(fallback);
  else fallback();
}

async function writeClipboard(text: string): Promise<void> {
  if (isDesktop) await desktopShell.clipboardWrite(text);
  else await navigator.clipboard.writeText(text);
}

function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = window.setTimeout(() => reject(new Error(translate('requestTimedOut'))), ms);
    promise.then(
      (value) => {
        window.clearTimeout(timer);
        resolve(value);
      },
      (error: unknown) => {
        window.clearTimeout(timer);
        reject(error);
      },
    );
  });
}

function markRunning(button: HTMLButtonElement, running: boolean): void {
  button.classList.toggle('is-running', running);
  button.textContent = `▶ ${translate(running ? 'running' : 'run')}`;
}

export class MessageView {
  private readonly blocks = new StreamBlocks();
  /** How many of the container's child nodes belong to finished blocks. */
  private finishedNodes = 0;
  private finishedBlocks = 0;
  private readonly roots = new Map<Element, Root>();
  private readonly timers = new Set<number>();
  private frame: number | null = null;
  private content = '';
  private streaming = false;
  private rendered: { content: string; streaming: boolean } | null = null;
  private disposed = false;
  /** Run results lifted out for a re-render, waiting for their code block to come back. */
  private keptResults: Element[] = [];

  constructor(private readonly container: HTMLElement) {
    container.addEventListener('click', this.onClick);
  }

  /** Shows this text; while streaming the work waits for the next animation frame. */
  set(content: string, streaming: boolean): void {
    this.content = content;
    this.streaming = streaming;
    if (this.rendered && this.rendered.content === content && this.rendered.streaming === streaming) return;
    if (streaming) {
      if (this.frame === null) this.frame = schedule(this.onFrame);
      return;
    }
    this.cancelFrame();
    this.renderFinished();
  }

  /** Renders everything again (the language or the highlighter changed). */
  refresh(): void {
    // A run's output belongs to its code, not to the markup around it: keep it.
    for (const holder of this.container.querySelectorAll('.code-block-wrapper > .code-run-result')) {
      holder.remove();
      this.keptResults.push(holder);
    }
    this.rendered = null;
    this.blocks.reset();
    this.clear();
    this.set(this.content, this.streaming);
  }

  /** Renders pending streamed text now instead of at the next frame. */
  flush(): void {
    if (this.frame === null) return;
    this.cancelFrame();
    this.renderStreaming();
  }

  dispose(): void {
    this.disposed = true;
    this.cancelFrame();
    this.container.removeEventListener('click', this.onClick);
    for (const timer of this.timers) window.clearTimeout(timer);
    this.timers.clear();
    this.keptResults = [];
    this.unmountWithin(null);
  }

  private readonly onFrame = () => {
    this.frame = null;
    if (!this.disposed) this.renderStreaming();
  };

  private cancelFrame(): void {
    if (this.frame !== null) unschedule(this.frame);
    this.frame = null;
  }

  private clear(): void {
    this.unmountWithin(this.container);
    this.container.replaceChildren();
    this.finishedNodes = 0;
    this.finishedBlocks = 0;
  }

  /** Appends the rendered nodes of `text`; answers where they begin among the container's children. */
  private append(text: string, options: RenderOptions): number {
    const from = this.container.childNodes.length;
    const box = renderMarkdownInto(text, options);
    this.container.append(...box.childNodes);
    return from;
  }

  private renderFinished(): void {
    if (!this.finishStream()) {
      this.blocks.reset();
      this.clear();
      this.mountWithin(this.container.childNodes, this.append(foldToolTranscripts(this.content), {}));
    }
    this.restoreRunResults();
    this.rendered = { content: this.content, streaming: false };
  }

  /**
   * Ends a stream without rendering it whole again: the finished blocks stay
   * when the final text only extends them and nothing in them renders
   * differently once finished (tool transcripts, code without a language).
   */
  private finishStream(): boolean {
    const content = this.content;
    if (this.rendered?.streaming !== true || foldToolTranscripts(content) !== content) return false;
    if (!this.blocks.update(content)) return false;
    for (let i = 0; i < this.finishedBlocks; i += 1) if (this.blocks.hasUnnamedCode(i)) return false;
    this.dropTail();
    const nodes = this.container.childNodes;
    const finished = this.blocks.finishedCount();
    for (; this.finishedBlocks < finished; this.finishedBlocks += 1) {
      this.mountWithin(nodes, this.append(this.blocks.block(this.finishedBlocks), {}));
    }
    this.mountWithin(nodes, this.append(this.blocks.tail(), {}));
    this.blocks.reset();
    this.finishedNodes = 0;
    this.finishedBlocks = 0;
    return true;
  }

  private dropTail(): void {
    const nodes = this.container.childNodes;
    this.unmountFrom(this.finishedNodes);
    while (nodes.length > this.finishedNodes) this.container.lastChild?.remove();
  }

  /** Puts kept run results back under the first block with the same code. */
  private restoreRunResults(): void {
    if (!this.keptResults.length) return;
    const waiting: Element[] = [];
    for (const holder of this.keptResults) {
      const code = holder.getAttribute('data-code');
      const button = [...this.container.querySelectorAll<HTMLButtonElement>('.code-run-btn')].find(
        (candidate) =>
          candidate.getAttribute('data-code') === code &&
          !candidate.closest('.code-block-wrapper')?.querySelector(':scope > .code-run-result'),
      );
      const block = button?.closest('.code-block-wrapper');
      if (!button || !block) {
        waiting.push(holder);
        continue;
      }
      block.appendChild(holder);
      if (holder.hasAttribute('data-running')) markRunning(button, true);
    }
    // Blocks still streaming may bring the rest later; a finished message has had its chance.
    if (this.streaming) this.keptResults = waiting;
    else {
      this.keptResults = [];
      for (const holder of waiting) this.unmountWithin(holder);
    }
  }

  private renderStreaming(): void {
    const content = this.content;
    if (!this.blocks.update(content) || this.rendered?.streaming === false) {
      this.blocks.update(content);
      this.clear();
    }
    this.dropTail();
    // Newly finished blocks are rendered once and kept.
    const nodes = this.container.childNodes;
    const finished = this.blocks.finishedCount();
    for (; this.finishedBlocks < finished; this.finishedBlocks += 1) {
      this.mountWithin(nodes, this.append(this.blocks.block(this.finishedBlocks), { streaming: true }));
    }
    this.finishedNodes = nodes.length;
    this.restoreRunResults();
    // The growing block shows its diagram and diff sources as text until it is finished.
    this.append(this.blocks.tail(), { streaming: true });
    this.rendered = { content, streaming: true };
  }

  private mountWithin(nodes: NodeListOf<ChildNode>, from: number): void {
    for (let i = from; i < nodes.length; i += 1) {
      const node = nodes[i];
      if (!(node instanceof Element)) continue;
      const found = [
        ...(node.matches('.mermaid-block, .diff-block') ? [node] : []),
        ...node.querySelectorAll('.mermaid-block, .diff-block'),
      ];
      for (const el of found) {
        const root = createRoot(el);
        if (el.classList.contains('mermaid-block')) {
          root.render(<MermaidDiagram source={decodeData(el.getAttribute('data-chart'))} />);
        } else {
          root.render(<DiffBlockView text={decodeData(el.getAttribute('data-diff'))} />);
        }
        this.roots.set(el, root);
      }
    }
  }

  private unmountFrom(childIndex: number): void {
    if (!this.roots.size) return;
    const nodes = this.container.childNodes;
    const tail: ChildNode[] = [];
    for (let i = childIndex; i < nodes.length; i += 1) tail.push(nodes[i]);
    for (const [el, root] of this.roots) {
      if (tail.some((node) => node === el || node.contains(el))) {
        this.roots.delete(el);
        this.unmountLater(root);
      }
    }
  }

  private unmountWithin(scope: Element | null): void {
    for (const [el, root] of this.roots) {
      if (scope === null || scope.contains(el)) {
        this.roots.delete(el);
        this.unmountLater(root);
      }
    }
  }

  private unmountLater(root: Root): void {
    // Unmounting another root while React commits this one is not allowed.
    queueMicrotask(() => root.unmount());
  }

  private readonly onClick = (event: MouseEvent) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target || !this.container.contains(target)) return;
    const button = target.closest('button');
    if (button && this.container.contains(button)) {
      if (button.classList.contains('code-copy-btn')) this.copy(button);
      else if (button.classList.contains('code-run-btn')) void this.run(button);
      else if (button.classList.contains('remote-image')) this.loadImage(button);
      return;
    }
    const link = target.closest('a');
    if (!link || !this.container.contains(link)) return;
    const href = (link.getAttribute('href') ?? '').trim();
    if (href.startsWith('#') && href.length > 1) return; // in-page anchor
    event.preventDefault();
    if (/^https?:\/\//i.test(href)) openExternal(href);
  };

  private copy(button: HTMLButtonElement): void {
    const code = decodeData(button.getAttribute('data-code'));
    writeClipboard(code).then(
      () => {
        button.textContent = translate('copied');
        const timer = window.setTimeout(() => {
          this.timers.delete(timer);
          button.textContent = translate('copy');
        }, COPIED_MS);
        this.timers.add(timer);
      },
      () => undefined,
    );
  }

  private async run(button: HTMLButtonElement): Promise<void> {
    if (button.classList.contains('is-running')) return;
    const code = decodeData(button.getAttribute('data-code'));
    const language = (button.getAttribute('data-lang') || 'python').toLowerCase();
    if (!code || !isRunnable(language)) return;
    const block = button.closest('.code-block-wrapper');
    if (!block) return;
    markRunning(button, true);
    for (const old of block.querySelectorAll(':scope > .code-run-result')) {
      this.unmountWithin(old);
      old.remove();
    }
    const holder = document.createElement('div');
    holder.className = 'code-run-result';
    holder.setAttribute('data-code', button.getAttribute('data-code') ?? '');
    holder.setAttribute('data-running', '');
    block.appendChild(holder);
    const root = createRoot(holder);
    this.roots.set(holder, root);
    const show = (state: RunState) => {
      if (this.roots.get(holder) === root) root.render(<RunResult state={state} />);
    };
    show({ running: true });
    const started = performance.now();
    let result: CodeRunResult;
    try {
      const runner = getCodeRunner();
      if (!runner) throw new Error(translate('operationFailed'));
      result = await withTimeout(runner(language, code), RUN_TIMEOUT_MS);
    } catch (error) {
      result = { stdout: '', stderr: error instanceof Error ? error.message : String(error), exit_code: -1 };
    }
    show({ running: false, result, durationMs: performance.now() - started });
    holder.removeAttribute('data-running');
    // The message may have been rendered again meanwhile: the button now is the one beside the output.
    const current = holder.parentElement?.querySelector<HTMLButtonElement>(':scope .code-run-btn') ?? button;
    markRunning(current, false);
  }

  private loadImage(button: HTMLButtonElement): void {
    const src = decodeData(button.getAttribute('data-src'));
    if (!/^https?:\/\//i.test(src) && !src.startsWith('/')) return;
    const img = document.createElement('img');
    img.referrerPolicy = 'no-referrer';
    img.alt = decodeData(button.getAttribute('data-alt'));
    img.src = src;
    button.replaceWith(img);
  }
}
