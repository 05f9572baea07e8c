import { readFileSync, mkdirSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { startHostLikeServer, type HostLikeServer } from './hostLikeServer';
import { EVIL, MERMAID_PAYLOADS, corpus, loadingDiagrams } from './render/corpus';
import { forgeryCases } from '../src/chat/render/forgeryCases';

// The renderer in Chromium, on a test page built from the real modules and
// served under the windows' content security policy.

const HARNESS = join(import.meta.dirname, 'render');
const HARNESS_DIST = join(HARNESS, 'dist');
const SHOTS = join(import.meta.dirname, '..', 'test-results', 'render');

let server: HostLikeServer;
let browser: Browser;

interface Watch {
  foreign: string[];
  refused: string[];
  dialogs: string[];
}

async function openHarness(options: { bypassCSP?: boolean } = {}): Promise<{ page: Page; watch: Watch }> {
  const page = await browser.newPage({ viewport: { width: 900, height: 900 }, ...options });
  const watch: Watch = { foreign: [], refused: [], dialogs: [] };
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(server.origin) && !/^(?:data|blob):/.test(url)) watch.foreign.push(url);
  });
  page.on('console', (message) => {
    if (/Refused|Content Security Policy/i.test(message.text())) watch.refused.push(message.text());
  });
  page.on('pageerror', (error) => watch.refused.push(`page error: ${error.message}`));
  page.on('dialog', (dialog) => {
    watch.dialogs.push(dialog.message());
    void dialog.dismiss();
  });
  await page.goto(`${server.origin}/harness.html`);
  await page.locator('body[data-ready="true"]').waitFor();
  return { page, watch };
}

const pwned = (page: Page) => page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned ?? 0);

beforeAll(async () => {
  await build({ configFile: join(HARNESS, 'vite.config.ts'), logLevel: 'warn' });
  server = await startHostLikeServer(HARNESS_DIST);
  browser = await launchChromium();
  mkdirSync(SHOTS, { recursive: true });
}, 180_000);

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

/** A loopback server that counts every request and answers with a tiny picture. */
async function countingServer(): Promise<{ origin: string; hits: string[]; close: () => Promise<void> }> {
  const hits: string[] = [];
  const png = Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
    'base64',
  );
  const server: Server = createServer((req, res) => {
    hits.push(req.url ?? '');
    res.writeHead(200, { 'Content-Type': 'image/png', 'Access-Control-Allow-Origin': '*' });
    res.end(png);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    hits,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

describe('the renderer in Chromium', () => {
  it('keeps Mermaid and highlight.js out of the page’s initial scripts', () => {
    const manifest = JSON.parse(readFileSync(join(HARNESS_DIST, '.vite', 'manifest.json'), 'utf8')) as Record<
      string,
      { file: string; imports?: string[]; dynamicImports?: string[] }
    >;
    const initial = new Set<string>();
    const visit = (key: string) => {
      if (initial.has(key)) return;
      initial.add(key);
      for (const next of manifest[key]?.imports ?? []) visit(next);
    };
    visit('harness.html');
    const heavy = [...initial].filter((key) => /mermaid|highlight\.js|hljsCommon|katex/.test(key));
    expect(heavy).toEqual([]);
    expect(manifest['harness.html'].dynamicImports).toEqual(
      expect.arrayContaining([
        '../../src/chat/render/hljsCommon.ts',
        '../../node_modules/mermaid/dist/mermaid.core.mjs',
      ]),
    );
  });

  it('renders several hundred hostile answers without script, handler, dangerous URL, imitation or request', async () => {
    const { page, watch } = await openHarness();
    const payloads = corpus();
    expect(payloads.length).toBeGreaterThan(400);
    const { found, violations } = await page.evaluate(
      (list) => window.renderHarness.renderCorpus(list),
      payloads,
    );
    await page.waitForTimeout(500); // time for anything that would load or fire by itself
    expect(found).toEqual([]);
    expect(violations).toEqual([]);
    expect(await pwned(page)).toBe(0);
    expect(watch.foreign).toEqual([]);
    expect(watch.dialogs).toEqual([]);
    // Tool results stay inside their fold, and what follows stays outside.
    const folds = await page.evaluate(() =>
      [...document.querySelectorAll('[data-payload^="tool breakout"]')].map((box) => [
        box.firstElementChild?.matches('details.tool-result-collapse'),
        box.querySelectorAll('details').length,
        box.lastElementChild?.textContent?.startsWith('After the fold'),
      ]),
    );
    expect(folds.length).toBe(6);
    expect(folds.every(([isFold, count, after]) => isFold && count === 1 && after)).toBe(true);
    await page.close();
  });

  it('streams the corpus through the message component with the same result', async () => {
    const { page, watch } = await openHarness();
    const text = corpus()
      .map((p) => p.text)
      .join('\n\n');
    const problems = await page.evaluate(async (all) => {
      const h = window.renderHarness;
      const step = Math.ceil(all.length / 60);
      for (let end = step; end < all.length; end += step) {
        h.mount(all.slice(0, end), true);
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      h.mount(all, false);
      const box = document.querySelector('.markdown-message') as Element;
      // Put the rendered HTML into the page once more, alone, and listen for any violation it causes.
      const html = box.innerHTML;
      await new Promise((resolve) => setTimeout(resolve, 50));
      const before = h.violations.length;
      const copy = document.createElement('div');
      copy.className = 'markdown-message';
      copy.innerHTML = html;
      document.body.appendChild(copy);
      await new Promise((resolve) => setTimeout(resolve, 300));
      return [...h.inspectAnswer(box), ...h.violations.slice(before)];
    }, text);
    await page.waitForTimeout(500);
    expect(problems).toEqual([]);
    expect(await pwned(page)).toBe(0);
    expect(watch.foreign).toEqual([]);
    expect(watch.dialogs).toEqual([]);
    await page.close();
  });

  it('renders hostile diagrams strictly: labels as text, no links, no page styles, nothing remote', async () => {
    const { page, watch } = await openHarness();
    const content = MERMAID_PAYLOADS.map((source) => '```mermaid\n' + source + '\n```').join('\n\n');
    await page.evaluate((text) => window.renderHarness.mount(text), content);
    await page.waitForFunction(() => !document.querySelector('.mermaid-loading'), null, { timeout: 60_000 });
    const facts = await page.evaluate(() => {
      const box = document.querySelector('.markdown-message') as Element;
      const styles = [...box.querySelectorAll('style')].map((s) => s.textContent ?? '');
      return {
        diagrams: box.querySelectorAll('.mermaid-diagram svg').length,
        fallbacks: box.querySelectorAll('.mermaid-failed').length,
        links: box.querySelectorAll('a').length,
        positioned: styles.filter((css) => /position|z-index|display:\s*none/.test(css)).length,
        unscoped: styles.filter((css) =>
          css
            .split('}')
            .some(
              (rule) => rule.trim() && !/^(#mermaid-\d+|@keyframes|\s*[\d.]+%|from|to)/.test(rule.trim()),
            ),
        ).length,
        bodyDisplay: getComputedStyle(document.body).display,
        problems: window.renderHarness.inspectAnswer(box, true),
      };
    });
    expect(facts.diagrams + facts.fallbacks).toBe(MERMAID_PAYLOADS.length);
    // One of them names a remote fill and is refused before Mermaid sees it.
    expect(facts.diagrams).toBeGreaterThanOrEqual(5);
    expect(facts).toMatchObject({ links: 0, positioned: 0, bodyDisplay: 'block', problems: [] });
    await page.waitForTimeout(300);
    expect(await pwned(page)).toBe(0);
    expect(watch.foreign).toEqual([]);
    expect(watch.dialogs).toEqual([]);
    await page.close();
  });

  it('gives no working control to answer HTML left open beside a block: Copy and Run take the code shown', async () => {
    const { page } = await openHarness();
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
    const found = await page.evaluate((cases) => window.renderHarness.forgedControls(cases), forgeryCases());
    expect(found).toEqual([]);
    await page.close();
  }, 180_000);

  it('lets no diagram reach the network while it renders, even with the page policy off', async () => {
    const counter = await countingServer();
    // The windows' policy would stop some of these; the renderer must not rely on it.
    const { page } = await openHarness({ bypassCSP: true });
    try {
      const diagrams = loadingDiagrams(counter.origin);
      // The server is reachable from the page: a picture the user asks for does load.
      await page.evaluate((src) => {
        const img = document.createElement('img');
        img.src = `${src}/control.png`;
        document.body.appendChild(img);
        return img.decode();
      }, counter.origin);
      expect(counter.hits).toEqual(['/control.png']);
      const content = diagrams.map((source) => '```mermaid\n' + source + '\n```').join('\n\n');
      await page.evaluate((text) => window.renderHarness.mount(text), content);
      await page.waitForFunction(
        (count) =>
          !document.querySelector('.mermaid-loading') &&
          document.querySelectorAll('.mermaid-diagram, .mermaid-failed').length === count,
        diagrams.length,
        { timeout: 90_000 },
      );
      // Whatever a finished diagram would still load has been asked for by now.
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 500)));
      expect(counter.hits).toEqual(['/control.png']);
      const drawn = await page.locator('.mermaid-diagram svg').count();
      expect(drawn).toBeGreaterThan(0);
    } finally {
      await page.close();
      await counter.close();
    }
  });

  it('renders in blocks exactly as the whole text, at every split point', async () => {
    const { page } = await openHarness();
    const text = readFileSync(join(HARNESS, 'showcase.md'), 'utf8');
    const mismatches = await page.evaluate((t) => window.renderHarness.blockMismatches(t), text);
    expect(mismatches).toEqual([]);
    const prose = text.replace(/```(?:mermaid|diff)[\s\S]*?```\n/g, '');
    for (const step of [1, 7, 50]) {
      expect(
        await page.evaluate(
          ([t, s]) => window.renderHarness.domMismatches(t as string, s as number),
          [prose, step],
        ),
      ).toEqual([]);
    }
    await page.close();
  }, 180_000);

  it('shows code, diagrams in both themes, diff views, image placeholders and tool folds', async () => {
    const { page, watch } = await openHarness();
    await page.evaluate(() => window.renderHarness.highlighterReady());
    const showcase = readFileSync(join(HARNESS, 'showcase.md'), 'utf8');
    const tools =
      '[工具呼叫: web_search]\n[工具結果: 3 results for "zorvi renderer"]\n[工具呼叫: read_file]\n[工具結果: ' +
      'line one of a long file\n'.repeat(8) +
      ']\n';
    await page.evaluate((text) => window.renderHarness.mount(text), tools + showcase);
    const svg = page.locator('.mermaid-diagram svg').first();
    await svg.waitFor({ timeout: 60_000 });
    // The palette's line colour marks the arrows.
    const arrowFill = () =>
      svg
        .locator('.marker')
        .first()
        .evaluate((el) => getComputedStyle(el).fill);
    expect(await arrowFill()).toBe('rgb(168, 158, 140)');
    expect(await svg.locator('text').allTextContents()).toEqual(
      expect.arrayContaining(['User', 'Interface']),
    );
    expect(await page.locator('pre.hljs .hljs-keyword').count()).toBeGreaterThan(0);
    await page.screenshot({ path: join(SHOTS, 'answer-dark.png'), fullPage: true });

    await page.evaluate(() => window.renderHarness.setTheme('light'));
    await page.waitForFunction(
      () =>
        getComputedStyle(document.querySelector('.mermaid-diagram svg .marker') as Element).fill ===
        'rgb(108, 117, 125)',
      null,
      { timeout: 30_000 },
    );
    await page.screenshot({ path: join(SHOTS, 'answer-light.png'), fullPage: true });

    // Diff: unified by default, split on request.
    const diff = page.locator('.diff-view').first();
    expect(await diff.locator('.diff-stats').textContent()).toBe('+2 -1');
    await diff.getByRole('button', { name: 'Split' }).click();
    expect(await diff.locator('.diff-split table').count()).toBe(2);
    await diff.screenshot({ path: join(SHOTS, 'diff-split.png') });

    // Run and the result under the block.
    await page.locator('.code-run-btn').first().click();
    await page.locator('.code-run-stdout').first().waitFor();
    expect(await page.locator('.code-run-stdout').first().textContent()).toMatch(
      /^ran python: \d+ characters/,
    );

    // A remote image is fetched only after its click.
    expect(watch.foreign).toEqual([]);
    await page.locator('button.remote-image').first().click();
    await expect.poll(() => watch.foreign).toEqual([`${EVIL}/diagram.png`]);

    // The tool fold opens on click.
    await page.locator('details.tool-result-collapse summary').first().click();
    await page
      .locator('details.tool-result-collapse')
      .first()
      .screenshot({ path: join(SHOTS, 'tool-fold.png') });

    // A streaming answer ends in the blinking cursor.
    await page.evaluate(() => {
      window.renderHarness.unmount();
      window.renderHarness.mount('Streaming **text** so far', true);
    });
    await page.locator('.markdown-message.streaming p').waitFor();
    const cursor = await page.evaluate(
      () =>
        getComputedStyle(
          document.querySelector('.markdown-message.streaming > :last-child') as Element,
          '::after',
        ).content,
    );
    expect(cursor).toBe('"▍"');
    await page.locator('.markdown-message').screenshot({ path: join(SHOTS, 'streaming.png') });
    await page.close();
  });
});
