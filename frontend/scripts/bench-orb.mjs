// Frame script cost of the orb renderers in Chromium: serves the built orb
// page, wraps requestAnimationFrame to time every callback, and prints the
// 50th and 95th percentile per renderer. Also counts frames requested while
// the page reports itself hidden (expected: none).
// Usage: node scripts/bench-orb.mjs [seconds]   (after npm run build)
import { createServer } from 'node:http';
import { readFileSync, existsSync, statSync } from 'node:fs';
import { join, dirname, extname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const seconds = Number(process.argv[2] ?? 5);
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

const server = createServer((req, res) => {
  const path = new URL(req.url ?? '/', 'http://x').pathname;
  const file = join(dist, path === '/' ? 'orb.html' : path);
  if (path.startsWith('/api/') || !existsSync(file) || !statSync(file).isFile()) {
    res.writeHead(404, { 'Content-Type': 'application/json' });
    res.end('{}');
    return;
  }
  res.writeHead(200, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
  res.end(readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--enable-unsafe-swiftshader'],
});

function percentile(sorted, p) {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))] : NaN;
}

async function measure(theme) {
  const page = await browser.newPage({ viewport: { width: 200, height: 180 } });
  await page.addInitScript((id) => {
    localStorage.setItem(
      'pet-theme',
      JSON.stringify({ state: { activeThemeId: id, installedThemes: [] }, version: 1 }),
    );
    const durations = [];
    let requested = 0;
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => {
      requested += 1;
      return raf((t) => {
        const start = performance.now();
        callback(t);
        durations.push(performance.now() - start);
      });
    };
    window.__orbBench = { durations, requested: () => requested };
  }, theme);
  await page.goto(`${origin}/orb.html`);
  await page.waitForTimeout(1000);
  await page.evaluate(() => window.__orbBench.durations.splice(0));
  await page.waitForTimeout(seconds * 1000);
  const durations = (await page.evaluate(() => window.__orbBench.durations.slice())).sort((a, b) => a - b);
  const backend = await page.evaluate(
    () => document.querySelector('.orb3d')?.getAttribute('data-backend') ?? 'svg',
  );
  // hidden: the page says so, and no frame may be asked for afterwards
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
  });
  await page.waitForTimeout(200);
  const before = await page.evaluate(() => window.__orbBench.requested());
  await page.waitForTimeout(1000);
  const whileHidden = (await page.evaluate(() => window.__orbBench.requested())) - before;
  await page.close();
  return { durations, backend, whileHidden };
}

for (const [name, theme] of [
  ['3D orb', 'builtin-orb-3d'],
  ['2D pet', 'builtin-spirit'],
]) {
  const { durations, backend, whileHidden } = await measure(theme);
  console.log(
    `orb frame script, ${name} (${backend}): p50 ${percentile(durations, 50).toFixed(3)} ms  ` +
      `p95 ${percentile(durations, 95).toFixed(3)} ms  (n=${durations.length}); frames asked while hidden: ${whileHidden}`,
  );
}
await browser.close();
server.close();
