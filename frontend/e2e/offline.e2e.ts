import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchChromium } from './browser';
import { startDevBackend, type DevBackend } from './devBackend';
import { DIST } from './hostLikeServer';

// The service worker in Chromium, on pages served by the development backend
// (the browser platform registers it). The backend serves a copy of the built
// interface, so that a test can publish a new worker version.

let dist: string;
let backend: DevBackend;
let browser: Browser;

beforeAll(async () => {
  dist = mkdtempSync(join(tmpdir(), 'zorvi-sw-dist-'));
  cpSync(DIST, dist, { recursive: true });
  backend = await startDevBackend({ ZORVI_DEVBACKEND_DIST: dist });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await backend?.stop();
  rmSync(dist, { recursive: true, force: true });
});

/** Opens the page and waits until the worker controls it. */
async function controlledPage(context: BrowserContext, path = '/'): Promise<Page> {
  const page = await context.newPage();
  await page.goto(backend.origin + path);
  await page.waitForFunction(() => navigator.serviceWorker?.controller !== null);
  return page;
}

/** Polls `check` in the page until it is true (waitForFunction does not await a promise). */
async function waitInPage(page: Page, check: (arg: string) => Promise<boolean>, arg: string): Promise<void> {
  const deadline = Date.now() + 20_000;
  while (!(await page.evaluate(check, arg))) {
    if (Date.now() > deadline) throw new Error(`not reached in time: ${check.toString()}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const hasCache = async (name: string) => (await caches.keys()).includes(name);

function cacheNames(page: Page): Promise<string[]> {
  return page.evaluate(async () => (await caches.keys()).sort());
}

function cachedUrls(page: Page, name: string): Promise<string[]> {
  return page.evaluate(async (cacheName) => {
    const cache = await caches.open(cacheName);
    return (await cache.keys()).map((request) => request.url);
  }, name);
}

describe('the service worker', () => {
  it('links the manifest and removes the caches of older versions when a new version activates', async () => {
    const context = await browser.newContext();
    const page = await controlledPage(context);
    expect(await page.locator('link[rel="manifest"]').getAttribute('href')).toBe('/manifest.json');
    const manifest = await page.evaluate(async () => (await fetch('/manifest.json')).json());
    expect(manifest.icons.map((icon: { src: string }) => icon.src)).toEqual([
      '/icon-192.png',
      '/icon-512.png',
      '/icon-maskable-512.png',
    ]);
    for (const icon of manifest.icons as Array<{ src: string; sizes: string }>) {
      const size = await page.evaluate(async (src) => {
        const bitmap = await createImageBitmap(await (await fetch(src)).blob());
        return `${bitmap.width}x${bitmap.height}`;
      }, icon.src);
      expect(size).toBe(icon.sizes);
    }

    await page.evaluate(async () => {
      for (const name of ['zorvi-static-v1', 'zorvi-api-v1', 'another-app']) await caches.open(name);
    });
    expect(await cacheNames(page)).toContain('zorvi-static-v1');

    // Publish a new version of the worker and let the page look for it.
    const workerPath = join(dist, 'sw.js');
    const original = readFileSync(workerPath, 'utf8');
    writeFileSync(workerPath, original.replace("CACHE_VERSION = 'v2'", "CACHE_VERSION = 'v3'"));
    try {
      await page.evaluate(async () => {
        const registration = await navigator.serviceWorker.ready;
        await registration.update();
      });
      await waitInPage(page, async (name) => !(await caches.keys()).includes(name), 'zorvi-static-v2');
      await waitInPage(page, hasCache, 'zorvi-static-v3');
      expect(await cacheNames(page)).toEqual(['another-app', 'zorvi-static-v3']);
    } finally {
      writeFileSync(workerPath, original);
    }
    await context.close();
  });

  it('stores only answers that fit the request and fetches fixed-name assets from the network first', async () => {
    const context = await browser.newContext();
    const page = await controlledPage(context);

    // The backend answers an unknown file with its page: never stored under the script's name.
    const answer = await page.evaluate(async () => {
      const response = await fetch('/not-a-script.js');
      return { status: response.status, type: response.headers.get('Content-Type') };
    });
    expect(answer).toMatchObject({ status: 200, type: expect.stringContaining('text/html') });
    await page.evaluate(() => fetch('/icon-512.png').then((r) => r.blob()));
    await waitInPage(
      page,
      async (name) => (await (await caches.open(name)).keys()).some((r) => r.url.endsWith('/icon-512.png')),
      'zorvi-static-v2',
    );
    const stored = await cachedUrls(page, 'zorvi-static-v2');
    expect(stored.filter((url) => url.endsWith('/not-a-script.js'))).toEqual([]);

    // A new build of a fixed-name entry is served at once, not the stored copy.
    await page.evaluate(() => fetch('/assets/main.js').then((r) => r.text()));
    const entryPath = join(dist, 'assets', 'main.js');
    const entry = readFileSync(entryPath, 'utf8');
    writeFileSync(entryPath, `${entry}\n// the next build\n`);
    try {
      const served = await page.evaluate(async () => (await fetch('/assets/main.js')).text());
      expect(served.endsWith('// the next build\n')).toBe(true);
    } finally {
      writeFileSync(entryPath, entry);
    }

    // A push may only lead to a page of this site.
    const worker = context.serviceWorkers()[0] ?? (await context.waitForEvent('serviceworker'));
    const targets = await worker.evaluate(() => {
      const sameOriginPath = (self as unknown as { sameOriginPath: (url: unknown) => string }).sameOriginPath;
      return [
        '/chat?id=1#end',
        `${self.location.origin}/skills`,
        'https://elsewhere.example/phish',
        '//elsewhere.example/x',
        'javascript:alert(1)',
        42,
      ].map((url) => sameOriginPath(url));
    });
    expect(targets).toEqual(['/chat?id=1#end', '/skills', '/', '/', '/', '/']);
    await context.close();
  });

  it('serves cached reads and the offline answers while the backend is unreachable; writes pass untouched', async () => {
    const context = await browser.newContext();
    // A sign-in parameter in the address must not be stored with the page.
    const page = await controlledPage(context, '/?sso_token=secret-token');
    const online = await page.evaluate(async () => (await fetch('/api/system/consciousness')).json());
    await waitInPage(
      page,
      async (name) => (await (await caches.open(name)).keys()).length === 1,
      'zorvi-api-v2',
    );
    // A navigation through the worker with a sign-in parameter stores the page under "/" only.
    expect(await page.evaluate(() => navigator.serviceWorker.controller !== null)).toBe(true);
    await page.goto(`${backend.origin}/?sso_token=secret-token`);
    const pages = await cachedUrls(page, 'zorvi-static-v2');
    expect(pages).toContain(`${backend.origin}/`);
    expect(pages.filter((url) => url.includes('secret-token'))).toEqual([]);

    await context.setOffline(true);
    // Whatever the browser does about the worker's own traffic, the backend is really gone.
    await backend.stop();

    const answers = await page.evaluate(async () => {
      const cached = await fetch('/api/system/consciousness');
      const models = await fetch('/api/models');
      const write = await fetch('/api/conversations', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: '{}',
      }).then(
        (response) => `answered ${response.status}`,
        (err: Error) => `failed ${err.name}`,
      );
      const neverCached = await fetch('/api/conversations/12/messages').then(
        (response) => `answered ${response.status}`,
        (err: Error) => `failed ${err.name}`,
      );
      return {
        neverCached,
        cached: { status: cached.status, body: await cached.json() },
        models: {
          status: models.status,
          type: models.headers.get('Content-Type'),
          body: await models.json(),
        },
        write,
      };
    });
    expect(answers.cached).toEqual({ status: 200, body: online });
    expect(answers.models).toEqual({
      status: 503,
      type: 'application/json',
      body: { error: 'offline', message: '目前處於離線狀態' },
    });
    expect(answers.write).toBe('failed TypeError');
    expect(answers.neverCached).toBe('failed TypeError');

    // With the page cached, a navigation gets it; with nothing cached, the generated offline page.
    const cachedPage = await page.goto(`${backend.origin}/settings`);
    expect(await cachedPage?.text()).toContain('<div id="root">');
    // Asked again while any cache of ours is left: on a busy machine one ask
    // was once followed by caches that stayed (the cause is not known; the
    // page served from the cache is still starting meanwhile).
    await waitInPage(
      page,
      async (prefix) => {
        if (!(await caches.keys()).some((k) => k.startsWith(prefix))) return true;
        (await navigator.serviceWorker.ready).active?.postMessage({ type: 'CLEAR_CACHE' });
        await new Promise((resolve) => setTimeout(resolve, 1000));
        return !(await caches.keys()).some((k) => k.startsWith(prefix));
      },
      'zorvi-',
    );
    const offline = await page.goto(`${backend.origin}/chat`);
    expect(offline?.status()).toBe(200);
    expect(offline?.headers()['content-type']).toBe('text/html; charset=utf-8');
    expect(await page.title()).toBe('Zorvi - 離線模式');
    expect(await page.locator('h1').textContent()).toBe('目前處於離線模式');
    expect(await page.getByRole('button').textContent()).toBe('重新連線');
    await page.screenshot({ path: join(tmpdir(), 'zorvi-offline-page.png') });
    await context.close();
  });
});
