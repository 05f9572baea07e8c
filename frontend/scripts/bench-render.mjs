// Streams answers through the message renderer in Chromium and prints, side by
// side with the naive way (marked and DOMPurify over the whole text into the
// box on every chunk): the main-thread cost of one chunk (render, sanitise,
// insert and layout) at 5, 25 and 50 KB, for a plain answer and for one full of
// inline `<` (generic types in inline code, autolinks, `<br>` in tables, link
// definitions); the end of an answer; and the renderer process's private
// memory before and after 200 streamed turns. Figures only; nothing is judged.
import { createServer } from 'node:http';
import { loadavg } from 'node:os';
import { readFile, readdir } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
const harness = join(here, '..', 'e2e', 'render');
const dist = join(harness, 'dist');
const SIZES = [5, 25, 50].map((kb) => kb * 1024);
const CHUNKS = 500;
const TURNS = 200;

function answer(withAngles) {
  const parts = [];
  if (withAngles) parts.push('See [the guide][guide] before you start.\n\n');
  for (let i = 0; parts.join('').length < SIZES.at(-1); i += 1) {
    const angles = withAngles
      ? ` It returns \`Promise<void>\`, keeps a \`Vec<T>\` and a \`Map<string, number>\`; ` +
        `details at <https://example.com/step/${i}>.`
      : '';
    parts.push(
      `## Step ${i + 1}\n\nThis part explains **step ${i + 1}** of the change, with \`inline code\`, ` +
        `a [link](https://example.com/${i}) and enough prose to wrap over a few lines in the message view.${angles}\n\n` +
        `- first point of step ${i + 1}\n- second point with *emphasis*\n\n` +
        '```python\n' +
        `def step_${i}(values: list[int]) -> int:\n    total = 0\n    for v in values:\n        total += v * ${i + 1}\n    return total\n` +
        '```\n\n' +
        (i % 4 === 3
          ? `| key | value |\n|---|---|\n| step | ${i + 1}${withAngles ? '<br>next line' : ''} |\n| state | done |\n\n`
          : '') +
        (withAngles && i === 2 ? '[guide]: https://example.com/guide "The guide"\n\n' : ''),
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

/** Process ids of the renderer processes of the browser launched with `tag`. */
async function rendererPids(tag) {
  const procs = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const cmdline = (await readFile(`/proc/${name}/cmdline`, 'utf8')).split('\0').join(' ');
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      procs.set(Number(name), { cmdline, ppid });
    } catch {
      // gone meanwhile
    }
  }
  const ours = (pid) => {
    for (let p = pid, depth = 0; p > 1 && depth < 10; depth += 1) {
      const info = procs.get(p);
      if (!info) return false;
      if (info.cmdline.includes(tag)) return true;
      p = info.ppid;
    }
    return false;
  };
  return [...procs]
    .filter(([pid, info]) => info.cmdline.includes('--type=renderer') && ours(pid))
    .map(([pid]) => pid);
}

/** Private memory (clean + dirty) of the renderer processes, in MB. */
async function rendererPrivateMb(tag) {
  let kb = 0;
  for (const pid of await rendererPids(tag)) {
    const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
    for (const match of rollup.matchAll(/^Private_(?:Clean|Dirty):\s+(\d+) kB/gm)) kb += Number(match[1]);
  }
  return kb / 1024;
}

async function collectGarbage(page) {
  for (let i = 0; i < 3; i += 1) {
    await page.evaluate(() => window.gc?.());
    await page.waitForTimeout(200);
  }
}

const ms = (value) => `${value.toFixed(2)} ms`;

await build({ configFile: join(harness, 'vite.config.ts'), logLevel: 'error' });
const server = await serve();
const tag = `--zorvi-bench-${randomBytes(6).toString('hex')}`;
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--js-flags=--expose-gc', tag],
});
try {
  const page = await browser.newPage({ viewport: { width: 900, height: 900 } });
  await page.goto(`http://127.0.0.1:${server.address().port}/harness.html`);
  await page.waitForSelector('body[data-ready="true"]');
  await page.evaluate(() => window.renderHarness.highlighterReady());

  console.log('render: per chunk, main thread (render, sanitise, insert, layout), median of the chunks');
  console.log('render: within 2 KB below each size; ours | naive (marked + DOMPurify over the whole text)');
  for (const [name, withAngles] of [
    ['plain answer', false],
    ['answer with inline <', true],
  ]) {
    const text = answer(withAngles);
    const r = await page.evaluate(
      ([t, n, s]) => window.renderHarness.streamAt(t, n, s),
      [text, CHUNKS, SIZES],
    );
    const cells = SIZES.map((size, i) => `${size / 1024} KB ${ms(r.ours[i])} | ${ms(r.naive[i])}`);
    console.log(`render: ${name.padEnd(22)} ${cells.join('   ')}`);
    console.log(
      `render: ${name.padEnd(22)} end of the answer ${ms(r.finishMs)} (longest task ${ms(r.longestTaskMs)})`,
    );
  }

  // Memory: 200 answers of about 3 KB, each streamed in 10 chunks and finished.
  const turn = answer(false).slice(0, 3000);
  await collectGarbage(page);
  const before = await rendererPrivateMb(tag);
  await page.evaluate(
    ([t, n, c]) => window.renderHarness.streamTurns(Array(n).fill(t), c),
    [turn, TURNS, 10],
  );
  await collectGarbage(page);
  const shown = await rendererPrivateMb(tag);
  await page.evaluate(() => window.renderHarness.clearTurns());
  await collectGarbage(page);
  const after = await rendererPrivateMb(tag);
  console.log(
    `render: renderer private memory ${before.toFixed(1)} MB before, ${shown.toFixed(1)} MB with ${TURNS} ` +
      `streamed answers shown, ${after.toFixed(1)} MB once they are gone (${(((after - before) / before) * 100).toFixed(0)} %, after GC)`,
  );
  console.log(`render: machine load average while measuring ${loadavg()[0].toFixed(1)}`);
} finally {
  await browser.close();
  server.close();
}
