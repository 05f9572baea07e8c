import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { seriousViolations } from './axe';
import { launchChromium, watchProblems } from './browser';
import { startDevBackend, type DevBackend } from './devBackend';
import { signIn } from './session';

// The application frame in Chromium against the development backend.

let backend: DevBackend;
let browser: Browser;

beforeAll(async () => {
  backend = await startDevBackend({ ZORVI_DEVBACKEND_DEV: '1' });
  backend.addUser('sam', 'staff', 'staff-pass');
  backend.addUser('una', 'user', 'user-pass');
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await backend?.stop();
});

async function newPage(viewport = { width: 1280, height: 800 }): Promise<Page> {
  // Requests are stubbed with page.route, which a service worker would bypass.
  const context = await browser.newContext({ viewport, serviceWorkers: 'block' });
  return context.newPage();
}

const title = (page: Page) => page.getByTestId('view-title').textContent();

describe('the application frame', () => {
  it('runs a palette command chosen with the keyboard and gives the focus back', async () => {
    const page = await newPage();
    const problems = watchProblems(page);
    await signIn(page, backend);
    const button = page.getByTestId('palette-button');
    await button.focus();
    await page.keyboard.press('Control+k');
    const palette = page.getByTestId('command-palette');
    await palette.waitFor();
    expect(await page.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('combobox');

    // Tab stays inside; Escape closes and the focus returns to where it was.
    for (let i = 0; i < 4; i++) await page.keyboard.press('Tab');
    expect(await palette.evaluate((el) => el.contains(document.activeElement))).toBe(true);
    await page.keyboard.press('Escape');
    await palette.waitFor({ state: 'detached' });
    expect(await button.evaluate((el) => el === document.activeElement)).toBe(true);

    await page.keyboard.press('Control+k');
    await page.keyboard.type('set');
    const options = palette.getByRole('option');
    expect(await options.first().textContent()).toBe('Open settings');
    expect(
      await palette.getByRole('group', { name: 'Settings' }).getByRole('option').count(),
    ).toBeGreaterThan(0);
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await palette.waitFor({ state: 'detached' });
    expect(await title(page)).toBe('Settings');

    await page.keyboard.press('Control+k');
    await page.keyboard.type('zzzz-nothing');
    await palette.getByText('No results').waitFor();
    await page.mouse.click(5, 790);
    await palette.waitFor({ state: 'detached' });
    expect(problems.filter((p) => !p.includes('Failed to load resource'))).toEqual([]);
    await page.context().close();
  });

  it('toggles the conversation list with Ctrl+B except while typing', async () => {
    const page = await newPage();
    await signIn(page, backend);
    await page.getByTestId('nav-chat').click();
    const list = page.getByTestId('conversation-list');
    await list.waitFor();
    await page.getByTestId('nav-chat').focus();
    await page.keyboard.press('Control+b');
    await list.waitFor({ state: 'detached' });

    await page.keyboard.press('Control+b');
    await list.waitFor();
    await page.getByTestId('right-panel').getByRole('button', { name: 'Memory browser' }).click();
    const search = page.getByTestId('right-panel').getByRole('searchbox');
    await search.click();
    await page.keyboard.press('Control+b');
    await page.keyboard.type('x');
    expect(await list.isVisible()).toBe(true);
    expect(await search.inputValue()).toBe('x');
    await page.context().close();
  });

  it('switches views from the navigation, each a view of its own', async () => {
    const page = await newPage();
    const problems = watchProblems(page);
    await signIn(page, backend);
    for (const id of ['dashboard', 'consciousness', 'workstation', 'skills', 'projects', 'analytics']) {
      await page.getByTestId(`nav-${id}`).click();
      await page.locator(`[data-testid="layout"][data-view="${id}"]`).waitFor();
      await page.getByTestId('main-area').getByRole('heading').waitFor();
    }
    expect(await title(page)).toBe('Analytics');
    await page.getByTestId('nav-dashboard').click();
    expect(await page.getByTestId('right-panel').getAttribute('data-section')).toBe('system');
    await page.getByTestId('nav-consciousness').click();
    expect(await page.getByTestId('right-panel').getAttribute('data-section')).toBe('perception');
    await page.getByTestId('nav-settings').click();
    expect(await page.getByTestId('right-panel').count()).toBe(0);
    expect(await page.getByTestId('right-panel-toggle').count()).toBe(0);
    // Failed requests of views still being built are theirs; script errors are not allowed.
    expect(problems.filter((p) => !p.includes('Failed to load resource'))).toEqual([]);
    await page.context().close();
  });

  it.each([
    ['sam', 'staff-pass', true],
    ['una', 'user-pass', false],
  ])('shows the admin entry to %s: %s', async (user, password, seesAdmin) => {
    const page = await newPage();
    await signIn(page, backend, { user, password });
    await page.getByTestId('nav-settings').waitFor();
    expect(await page.getByTestId('nav-admin').count()).toBe(seesAdmin ? 1 : 0);
    await page.context().close();
  });

  it('closes the right panel once when the window gets narrow', async () => {
    const page = await newPage();
    await signIn(page, backend);
    const panel = page.getByTestId('right-panel');
    await panel.waitFor();
    await page.setViewportSize({ width: 800, height: 700 });
    await panel.waitFor({ state: 'detached' });
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.waitForTimeout(400);
    expect(await panel.count()).toBe(0);
    await page.getByTestId('right-panel-toggle').click();
    await panel.waitFor();
    await page.context().close();
  });

  it.each([
    [1280, 'one row'],
    [960, 'the text on a line of its own'],
  ])('keeps the message box wide enough to write in at %i px (%s)', async (width) => {
    const page = await newPage({ width, height: 700 });
    await signIn(page, backend);
    const box = page.locator('.chat-input__text');
    await box.waitFor();
    expect(await page.getByTestId('right-panel').count()).toBe(1);
    expect(await box.evaluate((el) => el.getBoundingClientRect().width)).toBeGreaterThan(150);
    await page.context().close();
  });

  it('reports a restarting backend in the banner and recovers', async () => {
    const page = await newPage();
    await signIn(page, backend);
    await page.locator('[data-testid="footer-ws"] .dot--on').waitFor();
    await backend.kill();
    const banner = page.getByTestId('connection-banner');
    await banner.getByText('Reconnecting…').waitFor();
    const retry = banner.getByRole('button', { name: 'Retry now' });
    await retry.click();
    expect(await retry.isDisabled()).toBe(true);
    await backend.restart();
    await banner.waitFor({ state: 'detached', timeout: 30_000 });
    await page.locator('[data-testid="footer-ws"] .dot--on').waitFor();
    await page.context().close();
  });
});

describe('text from outside', () => {
  it('shows legal texts as text, never as markup, and returns the focus after Escape', async () => {
    const page = await newPage();
    await page.route('**/api/legal/privacy', (route) =>
      route.fulfill({
        json: {
          title: '<b>Policy</b>',
          company: 'ACME',
          effective_date: '2026-01-01',
          last_updated: '2026-02-01',
          sections: [{ heading: 'Data', content: '<img src=x onerror="window.__owned=1">kept as text' }],
        },
      }),
    );
    await signIn(page, backend);
    const link = page.getByRole('button', { name: 'Privacy Policy' });
    await link.click();
    const dialog = page.getByTestId('legal-dialog');
    await dialog.getByText('<img src=x onerror="window.__owned=1">kept as text').waitFor();
    expect(await dialog.getByRole('heading', { level: 2 }).textContent()).toBe('<b>Policy</b>');
    expect(await dialog.locator('img, b').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __owned?: number }).__owned)).toBeUndefined();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(await link.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.context().close();
  });

  it('offers single sign-on with the provider name encoded in the address', async () => {
    const page = await newPage();
    await page.route('**/api/sso/providers', (route) =>
      route.fulfill({
        json: {
          providers: [
            { name: 'corp/../x?y', type: 'oidc' },
            { name: 'ad', type: 'saml' },
          ],
        },
      }),
    );
    const asked: string[] = [];
    await page.route('**/api/sso/*/login', (route) => {
      asked.push(new URL(route.request().url()).pathname);
      return route.fulfill({ status: 200, contentType: 'text/plain', body: 'sso' });
    });
    await page.goto(`${backend.origin}/`);
    const sso = page.getByTestId('sso-providers');
    await sso.waitFor();
    expect(await sso.getByRole('button', { name: 'SSO · ad' }).isDisabled()).toBe(true);
    await sso.getByRole('button', { name: 'SSO · corp/../x?y' }).click();
    await page.waitForURL('**/login');
    expect(asked).toEqual(['/api/sso/corp%2F..%2Fx%3Fy/login']);
    await page.context().close();
  });
});

describe('accessibility', () => {
  async function expectClean(page: Page, screen: string) {
    const found = await seriousViolations(page);
    expect(found, screen).toEqual([]);
  }

  it.each(['dark', 'light'])('has no serious violation on any screen in the %s theme', async (theme) => {
    const page = await newPage();
    await page.addInitScript((t) => localStorage.setItem('theme', t), theme);
    await page.goto(`${backend.origin}/`);
    await page.getByTestId('sign-in').waitFor();
    await expectClean(page, 'sign-in');
    await signIn(page, backend, { theme });
    expect(await page.locator('html').getAttribute('data-theme')).toBe(theme === 'light' ? 'light' : null);
    for (const id of ['chat', 'dashboard', 'consciousness', 'settings']) {
      await page.getByTestId(`nav-${id}`).click();
      await page.getByTestId('main-area').getByRole('heading').waitFor();
      await expectClean(page, id);
    }
    await page.getByTestId('nav-chat').click();
    await page.getByTestId('right-panel').getByRole('button', { name: 'Memory browser' }).click();
    await expectClean(page, 'memory browser');
    await page.keyboard.press('Control+k');
    await page.getByTestId('command-palette').waitFor();
    await expectClean(page, 'palette');
    await page.keyboard.press('Escape');
    await page.getByTestId('model-picker').click();
    await expectClean(page, 'model menu');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Terms of Service' }).click();
    await page.getByTestId('legal-dialog').getByRole('heading', { level: 3 }).first().waitFor();
    await expectClean(page, 'terms');
    await page.context().close();
  });
});
