import { randomBytes } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchChromium, watchProblems } from './browser';
import { startDevBackend, type DevBackend } from './devBackend';
import { startHostLikeServer, type HostLikeServer } from './hostLikeServer';

// The page as the desktop host shows it: served under the host's policy from
// its own origin, with a bridge injected before any page script, talking to
// the development backend on another loopback port.

let pages: HostLikeServer;
let backend: DevBackend;
let browser: Browser;

interface BridgeWindow {
  __bridgeCalls: Array<[string, unknown]>;
  __emit: (event: string, payload: unknown) => void;
}

// The token the host starts the backend with and hands its pages with the status.
const INSTANCE_TOKEN = randomBytes(32).toString('hex');

function injectBridge({ port, token }: { port: number; token: string }): void {
  const listeners: Record<string, Array<(payload: unknown) => void>> = {};
  const calls: Array<[string, unknown]> = [];
  const answers: Record<string, () => unknown> = {
    get_backend_status: () => ({
      running: true,
      healthy: true,
      port,
      version: '1.0.0',
      desktop_token: token,
    }),
    set_native_locale: () => null,
  };
  Object.assign(window, {
    __bridgeCalls: calls,
    __emit: (event: string, payload: unknown) => (listeners[event] ?? []).forEach((h) => h(payload)),
    __ZORVI__: {
      invoke: async (command: string, args: unknown) => {
        calls.push([command, args]);
        const answer = answers[command];
        if (!answer) throw new Error(`unknown command: ${command}`);
        return answer();
      },
      listen: async (event: string, handler: (payload: unknown) => void) => {
        (listeners[event] ??= []).push(handler);
        return () => undefined;
      },
    },
  });
}

const bridgeCalls = (page: Page) => page.evaluate(() => (window as unknown as BridgeWindow).__bridgeCalls);

beforeAll(async () => {
  pages = await startHostLikeServer();
  backend = await startDevBackend({
    ZORVI_HOST_ORIGINS: pages.origin,
    ZORVI_SIDECAR_INSTANCE_TOKEN: INSTANCE_TOKEN,
  });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await backend?.stop();
  await pages?.close();
});

describe('the main window inside the desktop shell', () => {
  it('verifies the backend through the bridge, loads models, connects and reports host events', async () => {
    const page = await browser.newPage();
    const problems = watchProblems(page);
    await page.addInitScript(injectBridge, {
      port: Number(new URL(backend.origin).port),
      token: INSTANCE_TOKEN,
    });
    await page.goto(`${pages.origin}/`);
    // Signed in as the local administrator without a sign-in screen.
    await page.getByTestId('layout').waitFor();
    await page.getByTestId('nav-admin').waitFor();
    await page.locator('[data-testid="footer-ws"] .dot--on').waitFor();
    // The models are the local administrator's: the host's token signed the page in.
    await page.getByTestId('model-picker').click();
    await page.getByRole('listbox').getByRole('option').nth(1).waitFor();
    await page.keyboard.press('Escape');
    expect(await page.evaluate(() => localStorage.getItem('backend_port'))).toBe(
      new URL(backend.origin).port,
    );

    await page.evaluate(() => (window as unknown as BridgeWindow).__emit('navigate', { view: 'settings' }));
    await page.getByTestId('view-title').getByText('設定').waitFor();

    await page.getByTestId('language-menu').click();
    await page.getByRole('menuitemradio', { name: 'English' }).click();
    await page.getByTestId('view-title').getByText('Settings').waitFor();
    const locales = (await bridgeCalls(page)).filter(([command]) => command === 'set_native_locale');
    expect(locales).toEqual([
      ['set_native_locale', { lang: 'zh-TW' }],
      ['set_native_locale', { lang: 'en' }],
    ]);
    expect(problems).toEqual([]);
    await page.close();
  });
});
