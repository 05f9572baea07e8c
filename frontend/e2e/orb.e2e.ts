import { mkdirSync, writeFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { seriousViolations } from './axe';
import { launchChromium, watchProblems } from './browser';
import { startDevBackend, type DevBackend } from './devBackend';
import { activityOf, expressionOf } from '../src/orb/petRules';
import { petColors, TONE_NAMES } from '../src/orb/palette';
import { BUILTIN_THEMES, DEFAULT_THEME_ID } from '../src/orb/petThemes';
import zhTW from '../src/i18n/locales/zh-TW.json';

// The orb page in Chromium against the development backend: the pet in every
// tone, the 3D orb on WebGL and on a 2D canvas, the bubble and the menu.

const SHOTS = process.env.ZORVI_ORB_SHOTS ?? '/tmp/zorvi-orb-shots';
const SPIRIT = BUILTIN_THEMES.find((theme) => theme.id === DEFAULT_THEME_ID)!;
let backend: DevBackend;
let browser: Browser;
let token = '';

async function emit(frame: Record<string, unknown>): Promise<void> {
  const response = await fetch(`${backend.origin}/api/dev/emit`, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      Authorization: `Bearer ${token}`,
      Origin: 'zorvi://localhost',
    },
    body: JSON.stringify({ frame }),
  });
  expect(response.status).toBe(200);
}

async function post(path: string, body: unknown): Promise<Record<string, unknown>> {
  const response = await fetch(`${backend.origin}${path}`, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/json',
      Authorization: `Bearer ${token}`,
      Origin: 'zorvi://localhost',
    },
    body: JSON.stringify(body),
  });
  expect(response.status).toBe(200);
  return (await response.json()) as Record<string, unknown>;
}

async function orbPage(context: BrowserContext, theme = 'builtin-spirit'): Promise<Page> {
  const page = await context.newPage();
  await page.addInitScript(
    ([t, th]) => {
      if (!localStorage.getItem('pet-theme')) {
        localStorage.setItem(
          'pet-theme',
          JSON.stringify({ state: { activeThemeId: th, installedThemes: [] }, version: 1 }),
        );
      }
      localStorage.setItem('auth_token', t);
    },
    [token, theme],
  );
  // The backend sends its capabilities once the socket is signed in; from then
  // on the frames that `emit` pushes reach this page.
  const signedIn = new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the orb page did not sign its socket in')), 30_000);
    page.on('websocket', (socket) =>
      socket.on('framereceived', ({ payload }) => {
        if (!String(payload).includes('"capabilities"')) return;
        clearTimeout(timer);
        resolve();
      }),
    );
  });
  signedIn.catch(() => undefined); // reported where it is awaited
  await page.setViewportSize({ width: 200, height: 320 });
  await page.goto(`${backend.origin}/orb.html`);
  await page.locator('.orb-character').waitFor();
  // connected and loaded: the first dashboard answer arrived
  await page.waitForFunction(() => document.querySelector('[data-testid="orb-label"]')?.textContent !== '');
  await signedIn;
  await page.waitForTimeout(300);
  return page;
}

/** RGBA pixels of a PNG, decoded by the page itself. */
async function pixels(page: Page, png: Buffer): Promise<{ width: number; height: number; data: number[] }> {
  return page.evaluate(async (b64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${b64}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const ctx = canvas.getContext('2d') as CanvasRenderingContext2D;
    ctx.drawImage(image, 0, 0);
    return {
      width: image.width,
      height: image.height,
      data: Array.from(ctx.getImageData(0, 0, image.width, image.height).data),
    };
  }, png.toString('base64'));
}

function hexRgb(hex: string): number[] {
  return [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

async function setTone(page: Page, tone: string): Promise<void> {
  await emit({ type: 'consciousness_activity', emotion: { tone, valence: 0, arousal: 0.3 } });
  const label = (zhTW as Record<string, string>)[`orbType_${tone}`];
  await page.getByTestId('orb-label').getByText(label, { exact: true }).waitFor();
}

beforeAll(async () => {
  mkdirSync(SHOTS, { recursive: true });
  backend = await startDevBackend({
    ZORVI_DEVBACKEND_DEV: '1',
    ZORVI_DEVBACKEND_MOOD_TICK_S: '0',
    ZORVI_DEVBACKEND_PROACTIVE_S: '0',
    ZORVI_DEVBACKEND_WILL_S: '0',
  });
  const login = await fetch(`${backend.origin}/api/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'admin', password: backend.adminPassword }),
  });
  token = ((await login.json()) as { access_token: string }).access_token;
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await backend?.stop();
});

describe('the orb page', () => {
  it('draws each tone with its expression and body colour', async () => {
    const context = await browser.newContext();
    const page = await orbPage(context);
    const problems = watchProblems(page);
    const signatures = new Map<string, string>();
    // The pet moves on animation frames (a calm step every 125 ms at most). No
    // frame is granted from here on, and one passing frame lets a step already
    // asked for run first: after that nothing moves the drawing between the
    // reset below and its screenshot, however slowly the two follow each other.
    await page.evaluate(async () => {
      const frame = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = () => 0;
      await new Promise((resolve) => frame(resolve));
    });
    for (const tone of TONE_NAMES) {
      await setTone(page, tone);
      const expected = expressionOf(
        'awake',
        null,
        activityOf({ mode: 'idle', tone, agentCount: 0, toolActive: false }),
      );
      const pet = page.locator('.pet2d');
      expect(await pet.getAttribute('data-expression')).toBe(expected);
      // Put the body back in its place, so every tone is drawn at the same place.
      await page.evaluate(() => {
        const body = document.querySelector('.pet2d svg > g') as SVGGElement;
        body.setAttribute('transform', '');
        body.querySelector('g + g')?.setAttribute('transform', '');
        document.querySelectorAll<SVGGElement>('.pet2d svg g').forEach((g) => {
          if (g.getAttribute('transform')?.startsWith('translate(') && g.querySelector('circle'))
            g.setAttribute('transform', '');
        });
      });
      const png = await page
        .locator('.orb-character')
        .screenshot({ omitBackground: true, animations: 'disabled' });
      writeFileSync(`${SHOTS}/pet-${tone}.png`, png);
      const { width, data } = await pixels(page, png);
      // body colour just below the eyes, left of the mouth
      const at = (x: number, y: number) => data.slice((y * width + x) * 4, (y * width + x) * 4 + 4);
      const main = hexRgb(petColors(tone).main);
      const sample = at(70, 98);
      sample.slice(0, 3).forEach((c, i) => expect(Math.abs(c - main[i])).toBeLessThan(40));
      // the mouth: dark pixels in a box around it
      let mask = '';
      for (let y = 70; y < 92; y++) {
        for (let x = 52; x < 88; x++) {
          const [r, g, b, a] = at(x, y);
          mask += a > 128 && r + g + b < 150 ? '1' : '0';
        }
      }
      // Each face the theme defines looks different; expressions it draws with
      // the same face (the excited pet smiles as the happy one) share theirs.
      const face = JSON.stringify(SPIRIT.expressions[expected]);
      if (!signatures.has(face)) {
        expect([...signatures.values()]).not.toContain(mask);
        signatures.set(face, mask);
      }
    }
    expect(signatures.size).toBeGreaterThanOrEqual(5);
    expect(problems).toEqual([]);
    await context.close();
  });

  it('shows a proactive message as text in a bubble, and the menu on right-click', async () => {
    const context = await browser.newContext();
    const page = await orbPage(context);
    await setTone(page, 'curious');
    await post('/api/proactive/schedule', {
      title: '<b>Look</b> here',
      content: '<img src=x onerror=alert(1)> a file',
    });
    const bubble = page.getByTestId('orb-bubble');
    await bubble.waitFor();
    expect(await bubble.locator('b, img').count()).toBe(0);
    expect(await bubble.textContent()).toContain('<b>Look</b> here');
    await page.waitForTimeout(800);
    writeFileSync(`${SHOTS}/bubble.png`, await page.screenshot({ omitBackground: true }));
    await page.locator('.orb-character').click({ button: 'right' });
    await page.getByRole('menu').waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('開啟對話');
    writeFileSync(`${SHOTS}/menu.png`, await page.screenshot({ omitBackground: true }));
    await page.keyboard.press('Escape');
    await bubble.waitFor();
    await bubble.click();
    await bubble.waitFor({ state: 'detached' });
    await context.close();
  });

  it('shows a long question whole, with a reply that opens the main chat with it quoted', async () => {
    const context = await browser.newContext();
    const main = await context.newPage();
    await main.addInitScript((t) => localStorage.setItem('auth_token', t), token);
    await main.goto(`${backend.origin}/`);
    await main.getByTestId('chat-textarea').waitFor();
    const page = await orbPage(context);
    const question = `${'I found three files you edited yesterday that were never saved. '.repeat(4)}Shall I open them?`;
    await post('/api/proactive/schedule', { title: 'Unsaved files', content: question });
    const bubble = page.getByTestId('orb-bubble');
    await bubble.waitFor();
    // The whole text is there and can be scrolled to, not clamped away.
    expect(await bubble.locator('.orb-bubble-body').textContent()).toBe(question);
    await bubble.evaluate((el) => el.scrollTo(0, el.scrollHeight));
    const end = await bubble.evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents(el.querySelector('.orb-bubble-body') as Element);
      const rects = range.getClientRects();
      const last = rects[rects.length - 1];
      return last.bottom <= el.getBoundingClientRect().bottom + 1;
    });
    expect(end).toBe(true);
    await page.waitForTimeout(800);
    expect(await seriousViolations(page, ['region', 'color-contrast'])).toEqual([]);
    writeFileSync(`${SHOTS}/bubble-long.png`, await page.screenshot({ omitBackground: true }));

    await page.getByTestId('orb-reply').click();
    await main.waitForFunction(
      () =>
        (
          document.querySelector('[data-testid="chat-textarea"]') as HTMLTextAreaElement | null
        )?.value.startsWith('> Unsaved files\n> I found') ?? false,
      undefined,
      { timeout: 15_000 },
    );
    // Answered means read: the bubble is gone.
    await bubble.waitFor({ state: 'detached' });
    await context.close();
  });

  it('switches to the 3D orb in every window of the app', async () => {
    const context = await browser.newContext();
    const first = await orbPage(context);
    const second = await orbPage(context);
    await first.locator('.orb-character').click({ button: 'right' });
    await first.getByRole('menuitem', { name: '切換 3D 光球／桌寵' }).click();
    await second.locator('.orb3d').waitFor();
    await first.locator('.orb3d').waitFor();
    await context.close();
  });
});

async function drawnPixels(page: Page): Promise<number> {
  const png = await page.locator('.orb3d').screenshot({ omitBackground: true });
  const { data } = await pixels(page, png);
  let count = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i] > 32) count += 1;
  return count;
}

describe('the 3D orb', () => {
  it('draws on WebGL, stops when the context is lost and draws again once it is restored', async () => {
    const webgl = await chromium.launch({
      executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--enable-unsafe-swiftshader'],
    });
    const context = await webgl.newContext();
    const page = await orbPage(context, 'builtin-orb-3d');
    const problems = watchProblems(page);
    const orb = page.locator('.orb3d');
    expect(['webgl2', 'webgl']).toContain(await orb.getAttribute('data-backend'));
    for (const tone of ['neutral', 'joyful', 'anxious', 'creative']) {
      await setTone(page, tone);
      await page.waitForTimeout(200);
      writeFileSync(
        `${SHOTS}/orb-${tone}.png`,
        await page.locator('.orb-character').screenshot({ omitBackground: true }),
      );
    }
    await expect.poll(() => drawnPixels(page)).toBeGreaterThan(3000);
    // Every draw call on the context is counted, so the test sees whether frames are made.
    const draws = () => page.evaluate(() => (window as unknown as { __draws: number }).__draws);
    await page.evaluate(() => {
      const canvas = document.querySelector('.orb3d canvas') as HTMLCanvasElement;
      const gl = (canvas.getContext('webgl2') ?? canvas.getContext('webgl')) as WebGLRenderingContext;
      const counted = window as unknown as { __draws: number; __lose: WEBGL_lose_context };
      counted.__draws = 0;
      for (const name of ['drawArrays', 'drawElements'] as const) {
        const original = gl[name].bind(gl) as (...args: unknown[]) => void;
        (gl as unknown as Record<string, unknown>)[name] = (...args: unknown[]) => {
          counted.__draws += 1;
          original(...args);
        };
      }
      counted.__lose = gl.getExtension('WEBGL_lose_context') as WEBGL_lose_context;
    });
    await expect.poll(draws).toBeGreaterThan(0);
    await page.evaluate(() => {
      const counted = window as unknown as { __draws: number; __lose: WEBGL_lose_context };
      counted.__lose.loseContext();
      counted.__draws = 0;
    });
    // While the context is lost the orb makes no frames.
    await page.waitForTimeout(500);
    expect(await draws()).toBe(0);
    await page.evaluate(() => (window as unknown as { __lose: WEBGL_lose_context }).__lose.restoreContext());
    // A software renderer on a busy machine may take a while to draw the first frame again.
    await expect.poll(draws).toBeGreaterThan(0);
    await expect.poll(() => drawnPixels(page)).toBeGreaterThan(3000);
    expect(problems).toEqual([]);
    await webgl.close();
  });

  it('falls back to a 2D canvas without WebGL', async () => {
    const plain = await chromium.launch({
      executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-webgl', '--disable-3d-apis'],
    });
    const page = await orbPage(await plain.newContext(), 'builtin-orb-3d');
    expect(await page.locator('.orb3d').getAttribute('data-backend')).toBe('canvas2d');
    await expect.poll(() => drawnPixels(page)).toBeGreaterThan(3000);
    writeFileSync(
      `${SHOTS}/orb-canvas2d.png`,
      await page.locator('.orb-character').screenshot({ omitBackground: true }),
    );
    await plain.close();
  });
});
