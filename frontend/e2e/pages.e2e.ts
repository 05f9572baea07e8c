import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchChromium, watchProblems } from './browser';
import { startHostLikeServer, type HostLikeServer } from './hostLikeServer';

let server: HostLikeServer;
let browser: Browser;

beforeAll(async () => {
  server = await startHostLikeServer();
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

describe('built pages in Chromium under the content security policy', () => {
  it('loads the main page from its fixed asset names and asks a browser user to sign in', async () => {
    const page = await browser.newPage();
    const problems = watchProblems(page);
    await page.goto(`${server.origin}/`);
    await page.getByTestId('sign-in').waitFor();
    expect(await page.getByTestId('layout').count()).toBe(0);
    expect(server.requested).toEqual(expect.arrayContaining(['/assets/main.js', '/assets/main.css']));
    // The page's own title gives way to the branding's product name once that is loaded.
    await page.waitForFunction(() => document.title === 'Zorvi');
    expect(await page.locator('html').getAttribute('lang')).toBe('zh-TW');
    expect(problems).toEqual([]);
    await page.close();
  });

  it('shows the quick-action panel, not the main layout, in the quick-action window', async () => {
    const page = await browser.newPage();
    await page.goto(`${server.origin}/?window=quick-action`);
    await page.getByTestId('quick-action-panel').waitFor();
    expect(await page.getByTestId('layout').count()).toBe(0);
    await page.close();
  });

  it.each([
    ['/settings', 'Zorvi — Tavorin'],
    ['/orb', 'Zorvi - 意識體'],
    ['/splash.html', 'Zorvi - 啟動中'],
  ])('serves %s as the page titled %s', async (path, title) => {
    // As served: the main page's script later puts the branding's name in its place.
    const html = await (await fetch(`${server.origin}${path}`)).text();
    expect(/<title>([^<]*)<\/title>/.exec(html)?.[1]).toBe(title);
  });

  it('draws the orb page on a transparent background with its nonced style', async () => {
    const page = await browser.newPage();
    const problems = watchProblems(page);
    await page.goto(`${server.origin}/orb.html`);
    await page.locator('.orb-character').waitFor();
    const backgrounds = await page.evaluate(() =>
      ['html', 'body', '#root'].map((selector) => {
        const style = getComputedStyle(document.querySelector(selector) as Element);
        return [style.backgroundColor, style.overflow, style.margin];
      }),
    );
    expect(backgrounds).toEqual(Array(3).fill(['rgba(0, 0, 0, 0)', 'hidden', '0px']));
    // No backend stands behind this server, so only the realtime socket may fail.
    expect(problems.filter((problem) => !problem.includes('/api/ws'))).toEqual([]);
    await page.close();
  });

  it('shows the static splash page without any script', async () => {
    const page = await browser.newPage({ viewport: { width: 420, height: 360 } });
    const problems = watchProblems(page);
    await page.goto(`${server.origin}/splash.html`);
    const facts = await page.evaluate(() => ({
      scripts: document.scripts.length,
      texts: [...document.body.children].map((el) => (el as HTMLElement).innerText || el.getAttribute('alt')),
      iconLoaded: (document.querySelector('img.icon') as HTMLImageElement).naturalWidth > 0,
      background: getComputedStyle(document.body).backgroundColor,
      spinnerTop: getComputedStyle(document.querySelector('.spinner') as Element).borderTopColor,
    }));
    expect(facts).toEqual({
      scripts: 0,
      texts: ['Zorvi', 'Zorvi', 'AI 意識體助理', null, '正在啟動後端服務...', 'v1.0.0'],
      iconLoaded: true,
      background: 'rgb(4, 28, 28)',
      spinnerTop: 'rgb(34, 211, 238)',
    });
    expect(problems).toEqual([]);
    await page.close();
  });

  it('carries a language change in one window to another', async () => {
    const context = await browser.newContext();
    const first = await context.newPage();
    const second = await context.newPage();
    for (const page of [first, second]) {
      await page.goto(`${server.origin}/`);
      await page.getByText('登入以繼續使用').waitFor();
    }
    await first.getByTestId('sign-in-language').selectOption('en');
    await second.getByText('Sign in to continue').waitFor();
    expect(await second.locator('html').getAttribute('lang')).toBe('en');
    expect(await second.getByTestId('sign-in-language').inputValue()).toBe('en');
    await first.getByTestId('sign-in-language').selectOption('ja');
    await second.getByText('続けるにはログインしてください').waitFor();
    await context.close();
  });
});
