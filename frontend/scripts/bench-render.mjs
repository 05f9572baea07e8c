// Streams a 50 KB answer in about 1,000 chunks through the message renderer
// in Chromium and prints the main-thread cost of each chunk's render (with
// its layout) early and late in the answer. Figures only; nothing is judged.
import { createServer } from 'node:http';
import { loadavg } from 'node:os';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
const harness = join(here, '..', 'e2e', 'render');
const dist = join(harness, 'dist');
const TARGET_BYTES = 50 * 1024;
const CHUNKS = 1000;

function answer() {
  const parts = [];
  for (let i = 0; Buffer.byteLength(parts.join('')) < TARGET_BYTES; i += 1) {
    parts.push(
      `## Step ${i + 1}\n\nThis part explains **step ${i + 1}** of the change, with \`inline code\`, ` +
        `a [link](https://example.com/${i}) and enough prose to wrap over a few lines in the message view.\n\n` +
        `- first point of step ${i + 1}\n- second point with *emphasis*\n\n` +
        '```python\n' +
        `def step_${i}(values: list[int]) -> int:\n    total = 0\n    for v in values:\n        total += v * ${i + 1}\n    return total\n` +
        '```\n\n' +
        (i % 4 === 3 ? `| key | value |\n|---|---|\n| step | ${i + 1} |\n| state | done |\n\n` : ''),
    );
  }
  return parts.join('');
}

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
};

async function serve() {
  const server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(
      /^(\.\.[/\\])+/,
      '',
    );
    try {
      const body = await readFile(join(dist, path));
      res.writeHead(200, { 'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return server;
}

const fmt = (ms) => `${ms.toFixed(2)} ms`;

await build({ configFile: join(harness, 'vite.config.ts'), logLevel: 'error' });
const server = await serve();
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu'],
});
try {
  const page = await browser.newPage({ viewport: { width: 900, height: 900 } });
  await page.goto(`http://127.0.0.1:${server.address().port}/harness.html`);
  await page.waitForSelector('body[data-ready="true"]');
  await page.evaluate(() => window.renderHarness.highlighterReady());
  const text = answer();
  const result = await page.evaluate(([t, n]) => window.renderHarness.stream(t, n), [text, CHUNKS]);
  const whole = await page.evaluate((t) => {
    const started = performance.now();
    window.renderHarness.renderMarkdown(t, { streaming: true });
    return performance.now() - started;
  }, text);
  console.log(`render: answer ${(Buffer.byteLength(text) / 1024).toFixed(1)} KB in ${result.chunks} chunks`);
  console.log(`render: per chunk median ${fmt(result.medianMs)}, max ${fmt(result.maxMs)}`);
  console.log(
    `render: per chunk median in the first quarter ${fmt(result.firstQuarterMedianMs)}, ` +
      `in the last quarter (near 50 KB) ${fmt(result.lastQuarterMedianMs)}  (budget 2 ms)`,
  );
  const over = result.longTasks.filter((d) => d > 50);
  console.log(
    `render: long tasks ${result.longTasks.length}, over 50 ms ${over.length}` +
      (result.longTasks.length ? ` (longest ${fmt(Math.max(...result.longTasks))})` : ''),
  );
  console.log(`render: for comparison, one render of the whole 50 KB text ${fmt(whole)}`);
  console.log(`render: machine load average while measuring ${loadavg()[0].toFixed(1)}`);
} finally {
  await browser.close();
  server.close();
}
