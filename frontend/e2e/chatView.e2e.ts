import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { seriousViolations } from './axe';
import { launchChromium, watchProblems } from './browser';
import { startDevBackend, type DevBackend } from './devBackend';
import { signIn } from './session';

// The chat view in Chromium against the development backend.

let backend: DevBackend;
let browser: Browser;
let api: (method: string, path: string, body?: unknown) => Promise<unknown>;

/** Requests as the administrator from here, with the CSRF cookie echoed like the page does. */
async function apiClient(origin: string, password: string) {
  const health = await fetch(`${origin}/api/health`);
  const cookie = /csrf_token=([^;]+)/.exec(health.headers.get('set-cookie') ?? '')?.[1] ?? '';
  const login = await fetch(`${origin}/api/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'admin', password }),
  });
  const { access_token: token } = (await login.json()) as { access_token: string };
  return async (method: string, path: string, body?: unknown) => {
    const response = await fetch(`${origin}${path}`, {
      method,
      headers: {
        'Content-Type': 'application/json',
        Authorization: `Bearer ${token}`,
        Cookie: `csrf_token=${cookie}`,
        'X-CSRF-Token': cookie,
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${await response.text()}`);
    return response.json();
  };
}

beforeAll(async () => {
  backend = await startDevBackend({ ZORVI_DEVBACKEND_DEV: '1' });
  api = await apiClient(backend.origin, backend.adminPassword);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await backend?.stop();
});

async function openChat(now?: Date, theme = 'dark'): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // The page's clock starts at `now` when given and runs on from there.
  if (now) await context.clock.install({ time: now });
  const page = await context.newPage();
  await signIn(page, backend, { theme });
  await page.getByTestId('chat-view').waitFor();
  return page;
}

async function send(page: Page, text: string) {
  await page.getByTestId('chat-textarea').fill(text);
  await page.keyboard.press('Enter');
}

const answers = (page: Page) => page.locator('[data-testid="message"][data-role="assistant"]');

async function backendMessages(conversationId: string): Promise<string[]> {
  const list = (await api('GET', `/api/conversations/${conversationId}/messages`)) as Array<{
    role: string;
    content: string;
  }>;
  return list.map((m) => `${m.role}:${m.content}`);
}

const currentConversation = (page: Page) =>
  page.locator('.conv-item__button--on').getAttribute('data-id') as Promise<string>;

describe('the chat view', () => {
  it('sends a message from the welcome screen and streams the answer; Ctrl+B in the input does nothing', async () => {
    const page = await openChat();
    const problems = watchProblems(page);
    await page.getByTestId('welcome').waitFor();
    await page.getByTestId('chat-textarea').click();
    await page.keyboard.press('Control+b');
    expect(await page.getByTestId('conversation-list').isVisible()).toBe(true);
    await send(page, 'Hello there');
    await answers(page).first().waitFor();
    await page.getByTestId('send-button').waitFor();
    expect((await answers(page).first().textContent())?.length).toBeGreaterThan(0);
    expect(await page.getByTestId('chat-textarea').inputValue()).toBe('');
    await page.locator('[data-testid="conversation-item"]').first().waitFor();
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('offers slash commands: "/co" lists /code and /compare and Tab picks /code', async () => {
    const page = await openChat();
    await page.getByTestId('chat-textarea').fill('/co');
    const popup = page.getByTestId('slash-popup');
    expect(await popup.getByRole('option').allTextContents()).toEqual([
      expect.stringContaining('/code'),
      expect.stringContaining('/compare'),
    ]);
    await page.keyboard.press('Tab');
    expect(await page.getByTestId('chat-textarea').inputValue()).toBe('/code ');
    await popup.waitFor({ state: 'detached' });
    await page.context().close();
  });

  it('groups conversations by local date', async () => {
    // A fixed local time, so the groups do not depend on the day (or the minute
    // before midnight) the test runs: Wednesday 18 March 2026, 10:00.
    const now = new Date(2026, 2, 18, 10);
    const at = (y: number, m: number, d: number, h = 12) => new Date(y, m, d, h).toISOString();
    const seeds = [
      { title: 'seed-today', updated_at: new Date(now.getTime() - 60_000).toISOString() },
      { title: 'seed-yesterday', updated_at: at(2026, 2, 17) },
      { title: 'seed-week', updated_at: at(2026, 2, 15) },
      // The first of the month lies more than a week back.
      { title: 'seed-month', updated_at: at(2026, 2, 1) },
      { title: 'seed-earlier', updated_at: at(2026, 0, 10) },
      { title: 'seed-old-year', updated_at: at(2025, 11, 5) },
    ];
    const expected: Record<string, string> = {
      'seed-today': 'Today',
      'seed-yesterday': 'Yesterday',
      'seed-week': 'This week',
      'seed-month': 'This month',
      'seed-earlier': 'January',
      'seed-old-year': '12/2025',
    };
    await api('POST', '/api/dev/seed/conversations', { conversations: seeds });
    const page = await openChat(now);
    await page.getByText('seed-old-year').waitFor();
    const found = await page
      .locator('[data-testid="conversation-group"]')
      .evaluateAll((groups) =>
        groups.flatMap((g) =>
          [...g.querySelectorAll('.conv-item__title')].map((t) => [
            t.textContent,
            g.querySelector('.conv-group__title')?.textContent,
          ]),
        ),
      );
    const placed = Object.fromEntries(found.filter(([title]) => title?.startsWith('seed-')));
    expect(placed).toEqual(expected);
    await page.context().close();
  });

  it('edits a message after a failed one and the backend keeps exactly the edited history', async () => {
    const page = await openChat();
    await send(page, 'first question');
    await answers(page).first().waitFor();
    await page.getByTestId('send-button').waitFor();
    const conversationId = await currentConversation(page);

    await backend.kill();
    await page.getByTestId('connection-banner').waitFor();
    await send(page, 'lost question');
    await page.locator('[data-testid="message"][data-status="failed"]').waitFor();
    await backend.restart();
    // A restarted backend signs its CSRF cookies with a new secret.
    api = await apiClient(backend.origin, backend.adminPassword);
    await page.getByTestId('connection-banner').waitFor({ state: 'detached', timeout: 30_000 });

    await send(page, 'second question');
    await answers(page).nth(1).waitFor();
    await page.getByTestId('send-button').waitFor();
    expect(await backendMessages(conversationId)).toEqual([
      expect.stringMatching(/^user:first question$/),
      expect.stringMatching(/^assistant:/),
      expect.stringMatching(/^user:second question$/),
      expect.stringMatching(/^assistant:/),
    ]);

    const second = page
      .locator('[data-testid="message"][data-role="user"]')
      .filter({ hasText: 'second question' });
    await second.hover();
    await second.getByTestId('edit-message').click();
    await page.keyboard.press('Control+a');
    await page.keyboard.type('second question, edited');
    await page.keyboard.press('Enter');
    await page.waitForFunction(
      () => document.querySelectorAll('[data-testid="message"][data-role="assistant"]').length === 2,
    );
    await page.getByTestId('send-button').waitFor();
    await expect
      .poll(() => backendMessages(conversationId), { timeout: 15_000 })
      .toEqual([
        expect.stringMatching(/^user:first question$/),
        expect.stringMatching(/^assistant:/),
        expect.stringMatching(/^user:second question, edited$/),
        expect.stringMatching(/^assistant:/),
      ]);
    await page.context().close();
  });

  it('opens a long conversation at its end, follows the answer, and one click brings a reader back', async () => {
    const messages = Array.from({ length: 120 }, (_, i) => ({
      role: i % 2 ? 'assistant' : 'user',
      content: i % 2 ? `Answer ${i}\n\n${'A line of text. '.repeat(12)}` : `Question ${i}`,
    }));
    await api('POST', '/api/dev/seed/conversations', {
      conversations: [{ title: 'Long talk', updated_at: new Date().toISOString(), messages }],
    });
    const page = await openChat();
    await page.locator('[data-testid="conversation-item"]').filter({ hasText: 'Long talk' }).click();
    await page.locator('[data-testid="message"]').filter({ hasText: 'Answer 119' }).waitFor();
    const distance = () =>
      page.getByTestId('message-list').evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    await expect.poll(distance, { timeout: 10_000 }).toBeLessThanOrEqual(50);

    await send(page, 'One more question');
    await page.locator('[data-testid="message"]').filter({ hasText: 'One more question' }).waitFor();
    await page.getByTestId('send-button').waitFor({ timeout: 30_000 });
    await expect.poll(distance, { timeout: 10_000 }).toBeLessThanOrEqual(50);

    await page.getByTestId('message-list').hover();
    await page.mouse.wheel(0, -2_000);
    const button = page.getByRole('button', { name: /scroll|底部|最新/i });
    await page.locator('.scroll-bottom').waitFor();
    await page.locator('.scroll-bottom').click();
    await expect.poll(distance, { timeout: 10_000 }).toBeLessThanOrEqual(50);
    await page.locator('.scroll-bottom').waitFor({ state: 'detached' });
    expect(await button.count()).toBe(0);
    await page.context().close();
  });

  it.each(['dark', 'light'])(
    'has no serious accessibility finding with a conversation open in the %s theme',
    async (theme) => {
      await api('POST', '/api/dev/seed/conversations', {
        conversations: [
          {
            title: `Checked in ${theme}`,
            updated_at: new Date().toISOString(),
            messages: [
              { role: 'user', content: 'How do I list files?' },
              { role: 'assistant', content: 'Use `ls`:\n\n```sh\nls -la\n```' },
            ],
          },
        ],
      });
      const page = await openChat(undefined, theme);
      await page
        .locator('[data-testid="conversation-item"]')
        .filter({ hasText: `Checked in ${theme}` })
        .click();
      await page.locator('[data-testid="message"][data-role="assistant"]').waitFor();
      await page.getByTestId('conversation-search').focus();
      expect(await seriousViolations(page)).toEqual([]);
      await page.context().close();
    },
  );

  it('sends one rating for two presses of thumbs-up', async () => {
    const page = await openChat();
    const rated: string[] = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/api/chat/rate')) rated.push(r.postData() ?? '');
    });
    await send(page, 'rate me');
    await answers(page).first().waitFor();
    await page.getByTestId('send-button').waitFor();
    const thumbs = answers(page).first().getByTestId('thumbs-up');
    await Promise.all([page.waitForResponse((r) => r.url().endsWith('/api/chat/rate')), thumbs.click()]);
    await thumbs.click();
    expect(await thumbs.getAttribute('aria-pressed')).toBe('true');
    await page.waitForTimeout(300);
    expect(rated).toHaveLength(1);
    expect(JSON.parse(rated[0])).toMatchObject({ message_index: 1, rating: 2 });
    await page.context().close();
  });

  it('refuses oversized and unknown files and leaves no empty conversation when an upload fails', async () => {
    const page = await openChat();
    const before = ((await api('GET', '/api/conversations')) as unknown[]).length;
    // Made inside the page: a 26 MB buffer is slow to hand over through the driver.
    await page.getByTestId('file-picker').evaluate((input: HTMLInputElement) => {
      const files = new DataTransfer();
      files.items.add(new File([new Uint8Array(26 * 1024 * 1024)], 'big.pdf', { type: 'application/pdf' }));
      files.items.add(new File(['x'], 'tool.exe'));
      files.items.add(new File(['notes'], 'fail-400-DOC_7003.txt', { type: 'text/plain' }));
      input.files = files.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
    });
    const notice = page.getByTestId('attach-notice');
    await notice.getByText('File size cannot exceed 25MB').waitFor();
    await notice.getByText('This file type is not allowed').waitFor();
    expect(await page.getByTestId('attachment-chip').count()).toBe(1);

    await send(page, 'read this');
    await notice.getByText('Remove the marked file, or choose another.').waitFor();
    expect(await page.getByTestId('chat-textarea').inputValue()).toBe('read this');
    expect(await page.locator('.chip--error').count()).toBe(1);
    expect(((await api('GET', '/api/conversations')) as unknown[]).length).toBe(before);
    await page.context().close();
  });

  it('moves a conversation by dragging it onto a folder and ignores text dragged in from elsewhere', async () => {
    const folder = (await api('POST', '/api/folders', { name: 'Work' })) as { id: number };
    const created = (await api('POST', '/api/conversations', { title: 'drag-me' })) as { id: number };
    const page = await openChat();
    const moves: string[] = [];
    page.on('request', (r) => {
      if (r.method() === 'PUT' && r.url().includes('/folder')) moves.push(new URL(r.url()).pathname);
    });
    const chip = page.getByTestId('folder-chip').filter({ hasText: 'Work' });
    await chip.waitFor();
    const dropText = (text: string) =>
      chip.evaluate((el, data) => {
        const transfer = new DataTransfer();
        transfer.setData('text/plain', data);
        el.dispatchEvent(
          new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }),
        );
        el.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }, text);
    await dropText('../../users/1');
    await dropText('hello from another program');
    await dropText(String(created.id));
    await expect.poll(() => moves).toEqual([`/api/conversations/${created.id}/folder`]);
    await chip.click();
    await page.getByTestId('conversation-list').getByText('drag-me').waitFor();
    expect(folder.id).toBeGreaterThan(0);
    await page.context().close();
  });
});
