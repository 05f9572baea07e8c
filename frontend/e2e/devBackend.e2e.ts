import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchChromium, watchProblems } from './browser';
import { startDevBackend, type DevBackend } from './devBackend';

let backend: DevBackend;
let browser: Browser;

beforeAll(async () => {
  backend = await startDevBackend();
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await backend?.stop();
});

describe('the interface served by the development backend (browser platform)', () => {
  it('refuses a wrong password, signs in and receives a realtime message', async () => {
    const page = await browser.newPage();
    const problems = watchProblems(page);
    await page.goto(`${backend.origin}/`);
    const form = page.getByTestId('sign-in');
    await form.getByLabel('使用者名稱').fill('admin');
    await form.getByLabel('密碼').fill('wrong');
    await form.getByRole('button').click();
    await form.getByRole('alert').waitFor();
    expect(await form.getByRole('alert').textContent()).toBe('使用者名稱或密碼錯誤');

    await form.getByLabel('密碼').fill(backend.adminPassword);
    await form.getByRole('button').click();
    await page.getByTestId('layout').waitFor();
    await page.getByTestId('nav-admin').waitFor();
    await page.locator('[data-testid="footer-ws"] .dot--on').waitFor();
    expect(await page.evaluate(() => localStorage.getItem('auth_token'))).toBeTruthy();
    // The failed sign-in logs a 401 in the console; nothing else may fail.
    expect(problems.filter((p) => !p.includes('401'))).toEqual([]);
    await page.close();
  });
});
