import type { Page } from 'playwright-core';
import type { DevBackend } from './devBackend';

/** Opens the app in English (unless told otherwise) and signs in through the form. */
export async function signIn(
  page: Page,
  backend: DevBackend,
  { user = 'admin', password = backend.adminPassword, lang = 'en', theme = 'dark' } = {},
): Promise<void> {
  await page.addInitScript(
    ([l, t]) => {
      if (!sessionStorage.getItem('zorvi-test-init')) {
        localStorage.setItem('lang', l);
        localStorage.setItem('theme', t);
        sessionStorage.setItem('zorvi-test-init', '1');
      }
    },
    [lang, theme],
  );
  await page.goto(`${backend.origin}/`);
  const form = page.getByTestId('sign-in');
  await form.locator('input[autocomplete="username"]').fill(user);
  await form.locator('input[autocomplete="current-password"]').fill(password);
  await form.locator('button[type="submit"]').click();
  await page.getByTestId('layout').waitFor();
}
