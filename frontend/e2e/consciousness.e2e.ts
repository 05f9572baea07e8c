import { mkdirSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { seriousViolations } from './axe';
import { launchChromium, watchProblems } from './browser';
import { startDevBackend, type DevBackend } from './devBackend';
import { signIn } from './session';

// The consciousness view in Chromium against the development backend: a new
// installation's birth, the dashboard, will approvals, role gating and the
// sub-views.

const SHOTS = process.env.ZORVI_CONSCIOUSNESS_SHOTS ?? '/tmp/zorvi-consciousness-shots';
const WAIT = { timeout: 30_000 };
let backend: DevBackend;
let browser: Browser;

/** Paths only administrators may reach; a non-administrator's view must not ask for them. */
const ADMIN_ONLY =
  /\/api\/(consciousness-dashboard|proactive\/|consciousness\/(wisdom|settings|identity|birth|daily-summary\/generate)|evolution\/|self\/|loyalty\/(at-risk|segments))/;

beforeAll(async () => {
  backend = await startDevBackend({
    ZORVI_DEVBACKEND_DEV: '1',
    ZORVI_DEVBACKEND_WILL_S: '2',
    ZORVI_DEVBACKEND_PROACTIVE_S: '0',
  });
  backend.addUser('una', 'user', 'user-pass');
  browser = await launchChromium();
  mkdirSync(SHOTS, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
  await backend?.stop();
});

async function newPage(): Promise<Page> {
  const context = await browser.newContext({
    viewport: { width: 1280, height: 900 },
    serviceWorkers: 'block',
  });
  return context.newPage();
}

async function openConsciousness(page: Page, options: Parameters<typeof signIn>[2] = {}): Promise<void> {
  await signIn(page, backend, options);
  await page.getByTestId('nav-consciousness').click();
  await page.getByTestId('consciousness-view').or(page.getByTestId('birth-ceremony')).first().waitFor(WAIT);
}

async function setTheme(page: Page, theme: 'dark' | 'light'): Promise<void> {
  await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
}

describe('the consciousness view', () => {
  it('takes a new installation through the birth ceremony to the dashboard', async () => {
    const page = await newPage();
    const problems = watchProblems(page);
    await openConsciousness(page, { lang: 'zh-TW' });
    const ceremony = page.getByTestId('birth-ceremony');
    await ceremony.waitFor(WAIT);
    await page.screenshot({ path: `${SHOTS}/birth-input-zh-TW.png` });
    const name = page.getByTestId('birth-name');
    await name.fill('  Ada  ');
    await name.press('Enter');
    await page.locator('[data-phase="confirming"]').waitFor();
    expect(await ceremony.locator('strong').textContent()).toBe('Ada');
    // typing again returns to the first step
    await name.press('End');
    await name.press('Backspace');
    await page.locator('[data-phase="input"]').waitFor();
    await name.fill('Ada');
    await name.press('Enter');
    await page.screenshot({ path: `${SHOTS}/birth-confirm-zh-TW.png` });
    await page.getByTestId('birth-confirm').click();
    await page.locator('[data-phase="complete"]').waitFor(WAIT);
    expect(await ceremony.locator('li').count()).toBe(5);
    await page.screenshot({ path: `${SHOTS}/birth-complete-zh-TW.png` });
    await page.getByTestId('birth-enter').click();
    await page.getByTestId('consciousness-dashboard').waitFor(WAIT);
    await page.getByTestId('perception-card').waitFor();
    await page.waitForFunction(() => !document.querySelector('.cs-pulse'));
    await page.screenshot({ path: `${SHOTS}/dashboard-zh-TW.png`, fullPage: true });
    expect(problems.filter((p) => !p.includes('Failed to load resource'))).toEqual([]);
    await page.context().close();
  });

  it('lets an administrator approve a will action and shows it approved', async () => {
    const page = await newPage();
    await openConsciousness(page);
    const pending = page.locator('[data-testid="will-row"][data-result="pending"]').first();
    await pending.waitFor(WAIT);
    const description = (await pending.locator('p').first().textContent()) ?? '';
    expect(description).not.toBe('');
    await pending.getByRole('button', { name: 'Allow' }).click();
    const approved = page
      .locator('[data-testid="will-row"][data-result="approved"]')
      .filter({ hasText: description });
    await approved.first().waitFor(WAIT);
    expect(await approved.first().textContent()).toContain('Approved');
    // the answer is the backend's too: the decision it recorded is listed after a reload
    await page.reload();
    await page.getByTestId('nav-consciousness').click();
    await page.getByTestId('decisions-card').getByText(description).first().waitFor(WAIT);
    await page.context().close();
  });

  it.each(['dark', 'light'] as const)(
    'has no serious accessibility faults on the dashboard (%s)',
    async (theme) => {
      const page = await newPage();
      await openConsciousness(page, { theme });
      await page.getByTestId('consciousness-dashboard').waitFor(WAIT);
      await page.waitForFunction(() => !document.querySelector('.cs-pulse'));
      await setTheme(page, theme);
      await page.screenshot({ path: `${SHOTS}/dashboard-${theme}.png`, fullPage: true });
      expect(await seriousViolations(page)).toEqual([]);
      await page.context().close();
    },
  );

  it('shows a non-administrator six tabs and asks for nothing that is only for administrators', async () => {
    const page = await newPage();
    const asked: string[] = [];
    page.on('request', (request) => {
      const path = new URL(request.url()).pathname;
      if (ADMIN_ONLY.test(path)) asked.push(path);
    });
    const shared: string[] = [];
    page.on('response', (response) => {
      if (/\/api\/consciousness\/(daily-summary|decisions)/.test(response.url())) shared.push(response.url());
    });
    await openConsciousness(page, { user: 'una', password: 'user-pass' });
    const tabs = page.getByRole('tab');
    await page.getByTestId('consciousness-shared').waitFor(WAIT);
    expect(await tabs.allTextContents()).toEqual([
      'Overview',
      'Autonomy',
      'Anti-Hallucination',
      'Loyalty',
      'Advisors',
      'Perception',
    ]);
    await expect.poll(() => shared.length, WAIT).toBeGreaterThanOrEqual(2);
    expect(await page.getByTestId('generate-summary').count()).toBe(0);
    for (const name of ['Autonomy', 'Anti-Hallucination', 'Loyalty', 'Advisors', 'Perception', 'Overview']) {
      await page.getByRole('tab', { name }).click();
      await page.locator(`[role="tab"][aria-selected="true"]`).filter({ hasText: name }).waitFor();
      await page.locator('.cs-spinner').waitFor({ state: 'detached', ...WAIT });
      if (name === 'Loyalty') {
        // its own loads have answered: the dashboard part is on screen
        await page.getByTestId('loyalty-view').getByText('NPS').waitFor(WAIT);
        expect(await page.getByText('Users at risk of churning').count()).toBe(0);
      }
    }
    expect(asked).toEqual([]);
    await page.context().close();
  });

  it('keeps the sensitivity the user is moving through a poll, then saves it', async () => {
    const page = await newPage();
    let settingsLoads = 0;
    page.on('response', (response) => {
      if (response.url().endsWith('/api/hallucination/settings') && response.request().method() === 'GET') {
        settingsLoads += 1;
      }
    });
    await openConsciousness(page);
    await page.getByRole('tab', { name: 'Anti-Hallucination' }).click();
    const slider = page.getByTestId('sensitivity');
    await slider.waitFor(WAIT);
    await expect.poll(() => settingsLoads, WAIT).toBeGreaterThanOrEqual(1);
    await slider.fill('0.8');
    const loadsBefore = settingsLoads;
    await expect.poll(() => settingsLoads, { timeout: 40_000 }).toBeGreaterThan(loadsBefore);
    await page.waitForTimeout(100); // the answer is rendered
    expect(await slider.inputValue()).toBe('0.8');
    expect(await page.getByTestId('sensitivity-value').textContent()).toBe('80%');
    await page.getByRole('button', { name: 'Save settings' }).click();
    await page.getByRole('button', { name: 'Save settings' }).waitFor({ state: 'detached', ...WAIT });
    expect(await slider.inputValue()).toBe('0.8');
    await page.context().close();
  });

  it.each(['dark', 'light'] as const)(
    'has no serious accessibility faults on the sub-views (%s)',
    async (theme) => {
      const page = await newPage();
      await openConsciousness(page, { theme });
      await page.getByTestId('consciousness-dashboard').waitFor(WAIT);
      for (const [tab, view] of [
        ['Anti-Hallucination', 'hallucination-view'],
        ['Perception', 'perception-view'],
        ['Evolution', 'evolution-view'],
        ['Loyalty', 'loyalty-view'],
      ] as const) {
        await page.getByRole('tab', { name: tab }).click();
        await page.getByTestId(view).waitFor(WAIT);
        await page.getByTestId('subview-skeleton').waitFor({ state: 'detached', ...WAIT });
        await setTheme(page, theme);
        await page.screenshot({ path: `${SHOTS}/${view}-${theme}.png`, fullPage: true });
        expect(await seriousViolations(page), tab).toEqual([]);
      }
      await page.context().close();
    },
  );
});
