// Prints figures of the chat view in Chromium against the development backend:
// the main-thread cost of one keystroke in the input, and the time to open a
// conversation of 500 messages. Needs `npm run build` first.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const RUNS = Number(process.argv[2] ?? 3);
const MESSAGES = 500;
const KEYSTROKES = 60;

function startBackend() {
  const appDir = mkdtempSync(join(tmpdir(), 'zorvi-bench-'));
  const child = spawn('/usr/bin/python3', [join(here, '..', '..', 'devbackend', 'main.py'), 'web'], {
    env: {
      ...process.env,
      ZORVI_APP_DIR: appDir,
      BACKEND_PORT: '0',
      ZORVI_DEVBACKEND_DIST: join(here, '..', 'dist'),
      ZORVI_DEVBACKEND_DEV: '1',
      TAURI_PARENT_PID: String(process.pid),
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`backend exited with ${code}`)));
    child.stdout.on('data', (d) => {
      out += d;
      const port = /ZORVI_ACTUAL_PORT=(\d+)/.exec(out)?.[1];
      const password = /臨時密碼: (\S+)/.exec(out)?.[1];
      if (port && password) {
        resolve({
          origin: `http://127.0.0.1:${port}`,
          password,
          stop() {
            child.kill('SIGTERM');
            rmSync(appDir, { recursive: true, force: true });
          },
        });
      }
    });
  });
}

async function seed(origin, password) {
  const health = await fetch(`${origin}/api/health`);
  const csrf = /csrf_token=([^;]+)/.exec(health.headers.get('set-cookie') ?? '')?.[1] ?? '';
  const login = await fetch(`${origin}/api/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'admin', password }),
  });
  const { access_token: token } = await login.json();
  const paragraph = 'A line of an answer with **some Markdown**, `code` and a [link](https://example.com). ';
  const messages = Array.from({ length: MESSAGES }, (_, i) => ({
    role: i % 2 ? 'assistant' : 'user',
    content: i % 2 ? paragraph.repeat(4) + '\n\n```js\nconsole.log(' + i + ');\n```' : `Question ${i}`,
  }));
  const response = await fetch(`${origin}/api/dev/seed/conversations`, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      Authorization: `Bearer ${token}`,
      Cookie: `csrf_token=${csrf}`,
      'X-CSRF-Token': csrf,
    },
    body: JSON.stringify({
      conversations: [{ title: 'long', updated_at: new Date().toISOString(), messages }],
    }),
  });
  if (!response.ok) throw new Error(`seed: ${response.status}`);
  return (await response.json()).ids[0];
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const backend = await startBackend();
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
  args: ['--no-sandbox'],
});
try {
  const conversationId = String(await seed(backend.origin, backend.password));
  const openTimes = [];
  const keyTimes = [];
  for (let run = 0; run < RUNS; run++) {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    page.on('crash', () => console.error('bench: the page crashed'));
    page.on('pageerror', (e) => console.error('bench: page error', e.message));
    await page.addInitScript(() => localStorage.setItem('lang', 'en'));
    await page.goto(`${backend.origin}/`);
    await page.locator('input[autocomplete="username"]').fill('admin');
    await page.locator('input[autocomplete="current-password"]').fill(backend.password);
    await page.locator('button[type="submit"]').click();
    const item = page.locator(`[data-testid="conversation-item"][data-id="${conversationId}"]`);
    await item.waitFor();
    // From the click to the newest message drawn at the end of the scrolled list.
    await page.evaluate(
      (last) => {
        window.__opened = new Promise((resolve) => {
          document.addEventListener(
            'click',
            () => {
              const begin = performance.now();
              const check = () => {
                const list = document.querySelector('[data-testid="message-list"]');
                const done =
                  list &&
                  list.textContent.includes(last) &&
                  list.scrollHeight - list.scrollTop - list.clientHeight < 60;
                if (done) resolve(performance.now() - begin);
                else requestAnimationFrame(check);
              };
              check();
            },
            { once: true, capture: true },
          );
        });
      },
      `console.log(${MESSAGES - 1});`,
    );
    await item.click();
    openTimes.push(await page.evaluate(() => window.__opened));

    // One keystroke: from its keydown to the end of its input handling and the layout that follows.
    const textarea = page.getByTestId('chat-textarea');
    await textarea.click();
    await page.evaluate(() => {
      window.__keys = [];
      let start = 0;
      window.addEventListener('keydown', () => (start = performance.now()), { capture: true });
      window.addEventListener('input', () => {
        void document.body.offsetHeight;
        window.__keys.push(performance.now() - start);
      });
    });
    await page.keyboard.type('x'.repeat(KEYSTROKES), { delay: 5 });
    const keys = await page.evaluate(() => window.__keys);
    keyTimes.push(median(keys), Math.max(...keys));
    await page.close();
  }
  const fmt = (ms) => `${ms.toFixed(1)} ms`;
  console.log(
    `chat: open a conversation of ${MESSAGES} messages   median ${fmt(median(openTimes))}  (runs: ${openTimes.map(fmt).join(', ')}; budget 500 ms)`,
  );
  const medians = keyTimes.filter((_, i) => i % 2 === 0);
  const worst = keyTimes.filter((_, i) => i % 2 === 1);
  console.log(
    `chat: one keystroke in the input          median ${fmt(median(medians))}  worst ${fmt(Math.max(...worst))}  (budget 16 ms)`,
  );
} finally {
  await browser.close();
  backend.stop();
}
