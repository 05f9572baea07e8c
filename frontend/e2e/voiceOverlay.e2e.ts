import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import react from '@vitejs/plugin-react';
import { chromium, type Browser } from 'playwright-core';
import { createServer, type ViteDevServer } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { watchProblems } from './browser';
import { startDevBackend, type DevBackend } from './devBackend';

// The real-time voice overlay in Chromium, its microphone a WAV file that
// espeak-ng speaks here and Chromium plays in a loop: the phrase, then a
// pause shorter than the spoken answer, so the next round talks over it.

const PHRASE = 'hello world';
const FRONTEND = join(import.meta.dirname, '..');

let backend: DevBackend;
let vite: ViteDevServer;
let browser: Browser;
let workDir: string;
let pageUrl: string;

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createNetServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

beforeAll(async () => {
  workDir = mkdtempSync(join(tmpdir(), 'zorvi-voice-overlay-'));
  const spoken = join(workDir, 'phrase.wav');
  const wav = join(workDir, 'mic.wav');
  execFileSync('espeak-ng', ['-v', 'en-us+m3', '-s', '160', '-w', spoken, PHRASE]);
  execFileSync('sox', [spoken, '-r', '48000', '-c', '1', '-b', '16', wav, 'pad', '0.3', '2.5']);

  backend = await startDevBackend();
  const port = await freePort();
  vite = await createServer({
    configFile: false,
    root: FRONTEND,
    logLevel: 'error',
    plugins: [react()],
    server: {
      host: '127.0.0.1',
      port,
      strictPort: true,
      hmr: false,
      // Behind the proxy the page stands in for the backend's own pages, whose origin the backend admits.
      proxy: {
        '/api': {
          target: backend.origin,
          ws: true,
          configure: (proxy) => {
            proxy.on('proxyReq', (request) => request.setHeader('origin', backend.origin));
            proxy.on('proxyReqWs', (request) => request.setHeader('origin', backend.origin));
          },
        },
      },
    },
  });
  await vite.listen();
  pageUrl = `http://127.0.0.1:${port}/e2e/harness/voice-overlay.html`;
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--use-fake-device-for-media-stream',
      '--use-fake-ui-for-media-stream',
      `--use-file-for-fake-audio-capture=${wav}`,
    ],
  });
}, 120_000);

afterAll(async () => {
  await browser?.close();
  await vite?.close();
  await backend?.stop();
  rmSync(workDir, { recursive: true, force: true });
});

describe('real-time voice overlay', () => {
  // Each step has its own limit; together (the first page load through the dev
  // server, recognition and speech on a busy machine) they may take minutes.
  it('streams the microphone, shows the transcript, plays the answer and stops it when the user talks over it', async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    const problems = watchProblems(page);
    const login = await page.request.post(`${backend.origin}/api/login`, {
      data: { username: 'admin', password: backend.adminPassword },
    });
    const { access_token: access } = (await login.json()) as Record<string, string>;
    await page.addInitScript((token) => {
      localStorage.setItem('auth_token', token);
      localStorage.setItem('lang', 'en');
    }, access);
    const sent: Array<Record<string, unknown>> = [];
    const received: Array<Record<string, unknown>> = [];
    const voiceFrames = (into: Array<Record<string, unknown>>) => (data: { payload: string | Buffer }) => {
      const frame = JSON.parse(String(data.payload)) as Record<string, unknown>;
      if (String(frame.type).startsWith('voice_')) into.push(frame);
    };
    page.on('websocket', (socket) => {
      socket.on('framesent', voiceFrames(sent));
      socket.on('framereceived', voiceFrames(received));
    });
    await page.goto(pageUrl);
    const overlay = page.getByTestId('voice-overlay');
    await overlay.waitFor({ timeout: 60_000 });

    // Watch the moment of every barge-in: playback must be off in that same update.
    // Whether the answer ever played is noted too: the next round may cut it short
    // before a poll from here would see it.
    await page.evaluate(() => {
      const box = document.querySelector('[data-testid="voice-overlay"]') as HTMLElement;
      const seen: string[] = [];
      const watch = window as unknown as { bargeIns: string[]; played: boolean };
      watch.bargeIns = seen;
      watch.played = false;
      new MutationObserver(() => {
        if (box.dataset.playing === 'true') watch.played = true;
        if (Number(box.dataset.bargeIns) > seen.length) seen.push(box.dataset.playing ?? '');
      }).observe(box, { attributes: true });
    });

    await page.getByTestId('voice-toggle').click();
    await expect.poll(() => overlay.getAttribute('data-status'), { timeout: 20_000 }).toBe('active');
    await expect.poll(() => page.getByTestId('voice-state').textContent()).toBe('Listening...');

    // Frames: mono 16-bit PCM at 24 kHz, 4 096 samples each, Base64.
    await expect
      .poll(() => sent.filter((f) => f.type === 'voice_audio').length, { timeout: 20_000 })
      .toBeGreaterThan(5);
    const start = sent.find((f) => f.type === 'voice_start');
    expect(start).toMatchObject({ voice: 'alloy', locale: 'en' });
    const audio = sent.find((f) => f.type === 'voice_audio')!;
    expect(audio.session).toBe(start!.session);
    expect(Buffer.from(String(audio.audio), 'base64').length).toBe(4096 * 2);

    await expect
      .poll(() => page.getByTestId('voice-transcript').textContent(), { timeout: 40_000 })
      .toContain(`${PHRASE} I heard you say ${PHRASE}.`);
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { played: boolean }).played), {
        timeout: 20_000,
        interval: 50,
      })
      .toBe(true);
    await page.screenshot({ path: join(process.env.ZORVI_SCREENSHOTS ?? workDir, 'voice-overlay.png') });

    // The loop speaks again while the answer plays: playback stops at once.
    await expect.poll(() => overlay.getAttribute('data-barge-ins'), { timeout: 40_000 }).not.toBe('0');
    expect(await page.evaluate(() => (window as unknown as { bargeIns: string[] }).bargeIns[0])).toBe(
      'false',
    );

    await page.getByTestId('voice-toggle').click();
    await expect.poll(() => overlay.getAttribute('data-status')).toBe('idle');
    expect(sent.at(-1)).toEqual({ type: 'voice_stop', session: start!.session });
    // The stopped session's record still arrives; the transcript stays on screen.
    await expect
      .poll(() => received.find((f) => f.type === 'voice_ended')?.transcript, { timeout: 10_000 })
      .toContain(`User: ${PHRASE}`);
    expect(await page.getByTestId('voice-transcript').textContent()).toContain(PHRASE);

    await page.keyboard.press('Escape');
    await page.locator('body[data-closed]').waitFor();
    expect(problems).toEqual([]);
    await context.close();
  }, 300_000);
});
