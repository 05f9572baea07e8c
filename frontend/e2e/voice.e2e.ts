import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, watchProblems } from './browser';
import { startDevBackend, type DevBackend } from './devBackend';

// Chromium's fake microphone plays a WAV file that espeak-ng speaks here, in a loop.

const PHRASE = 'hello world';

let backend: DevBackend;
let workDir: string;

/** `lead` s of quiet, the phrase, `tail` s of quiet. */
function speechFile(name: string, lead: number, tail: number): string {
  const spoken = join(workDir, `${name}-raw.wav`);
  const padded = join(workDir, `${name}.wav`);
  execFileSync('espeak-ng', ['-v', 'en-us+m3', '-s', '160', '-w', spoken, PHRASE]);
  execFileSync('sox', [
    spoken,
    '-r',
    '48000',
    '-c',
    '1',
    '-b',
    '16',
    padded,
    'pad',
    String(lead),
    String(tail),
  ]);
  return padded;
}

function launchWithMicrophone(wav: string): Promise<Browser> {
  return launchChromium([
    '--autoplay-policy=no-user-gesture-required',
    '--use-fake-device-for-media-stream',
    '--use-fake-ui-for-media-stream',
    `--use-file-for-fake-audio-capture=${wav}`,
  ]);
}

async function signedInPage(browser: Browser, path: string): Promise<Page> {
  const context = await browser.newContext();
  const page = await context.newPage();
  const login = await page.request.post(`${backend.origin}/api/login`, {
    data: { username: 'admin', password: backend.adminPassword },
  });
  expect(login.ok()).toBe(true);
  const { access_token: access, refresh_token: refresh } = (await login.json()) as Record<string, string>;
  await page.addInitScript(
    ([a, r]) => {
      localStorage.setItem('auth_token', a);
      localStorage.setItem('refresh_token', r);
      localStorage.setItem('lang', 'en');
    },
    [access, refresh],
  );
  await page.goto(`${backend.origin}${path}`);
  return page;
}

beforeAll(async () => {
  workDir = mkdtempSync(join(tmpdir(), 'zorvi-voice-e2e-'));
  backend = await startDevBackend();
});

afterAll(async () => {
  await backend?.stop();
  rmSync(workDir, { recursive: true, force: true });
});

describe('quick-action voice input with server recognition', () => {
  let browser: Browser;

  beforeAll(async () => {
    // The phrase once, then more quiet than the 3 s silence limit.
    browser = await launchWithMicrophone(speechFile('once', 0.3, 5));
  });

  afterAll(async () => {
    await browser?.close();
  });

  // The steps' own limits (model set-up, recognition) add up to more than the default test time.
  it('sets up the model with progress, records until silence and puts the spoken words into the field', async () => {
    const page = await signedInPage(browser, '/?window=quick-action');
    const problems = watchProblems(page);
    const panel = page.getByTestId('quick-action-panel');
    await panel.waitFor();
    await page.getByTestId('qa-engine-server').click();
    expect(await page.getByTestId('qa-engine-server').getAttribute('aria-pressed')).toBe('true');

    await page.getByTestId('qa-mic').click();
    // A fresh backend has not loaded its model: the set-up shows its progress first.
    await page.getByTestId('qa-download').waitFor({ timeout: 20_000 });
    await expect
      .poll(() => page.getByTestId('qa-voice-status').getAttribute('data-status'), { timeout: 20_000 })
      .toBe('recording');
    await expect
      .poll(() => page.getByTestId('qa-input').inputValue(), { timeout: 30_000, interval: 250 })
      .toBe(PHRASE);
    expect(await page.getByTestId('qa-voice-status').getAttribute('data-status')).toBe('done');
    expect(problems).toEqual([]);
    await page.screenshot({ path: join(process.env.ZORVI_SCREENSHOTS ?? workDir, 'quick-action-voice.png') });
    await page.context().close();
  }, 120_000);

  it('sends the typed text through the chat store and closes the panel', async () => {
    const page = await signedInPage(browser, '/?window=quick-action');
    const problems = watchProblems(page);
    await page.getByTestId('quick-action-panel').waitFor();
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.getAttribute('data-testid')))
      .toBe('qa-input');
    await page.keyboard.type('quick question from the panel');
    await page.keyboard.press('Enter');
    await page.getByTestId('qa-launcher').waitFor();
    const token = await page.evaluate(() => localStorage.getItem('auth_token'));
    const titles = async () => {
      const answer = await page.request.get(`${backend.origin}/api/conversations`, {
        headers: { Authorization: `Bearer ${token}` },
      });
      const list = (await answer.json()) as unknown;
      const items = Array.isArray(list)
        ? list
        : ((list as { conversations?: unknown[] }).conversations ?? []);
      return JSON.stringify(items);
    };
    await expect.poll(titles, { timeout: 20_000 }).toContain('quick question from the panel');
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('Escape cancels voice input and closes the panel; the toggle event starts and stops recording', async () => {
    const page = await signedInPage(browser, '/?window=quick-action');
    await page.getByTestId('quick-action-panel').waitFor();
    await page.getByTestId('qa-engine-server').click();
    const status = () => page.getByTestId('qa-voice-status').getAttribute('data-status');

    await page.evaluate(() => window.dispatchEvent(new CustomEvent('toggle-voice-mode')));
    await expect.poll(status, { timeout: 20_000 }).toBe('recording');
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('toggle-voice-mode')));
    // Stopping sends what was heard for recognition; a new start waits until that is over.
    await expect.poll(status, { timeout: 30_000 }).toMatch(/^(idle|done)$/);

    await page.evaluate(() => window.dispatchEvent(new CustomEvent('toggle-voice-mode')));
    await expect.poll(status, { timeout: 20_000 }).toBe('recording');
    const uploads: string[] = [];
    page.on('request', (request) => {
      if (request.url().endsWith('/api/voice/stt')) uploads.push(request.url());
    });
    await page.keyboard.press('Escape');
    await page.getByTestId('qa-launcher').waitFor();
    // A cancelled recording is never sent for recognition.
    await page.waitForTimeout(500);
    expect(uploads).toEqual([]);
    await page.context().close();
  });
});
