import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { ChatHarness } from './chatHarness/harness';
import { launchChromium, watchProblems } from './browser';
import { startDevBackend, type DevBackend } from './devBackend';

// The chat engine in Chromium against the development backend, under the
// windows' content security policy: a test-only page (chatHarness/) exposes
// the stores; the interface's own build never contains it.

declare global {
  interface Window {
    chatHarness: ChatHarness;
  }
}

let harnessDir: string;
let browser: Browser;

beforeAll(async () => {
  harnessDir = mkdtempSync(join(tmpdir(), 'zorvi-chat-harness-'));
  await build({
    configFile: join(import.meta.dirname, 'chatHarness', 'vite.config.ts'),
    build: { outDir: harnessDir },
  });
  browser = await launchChromium();
}, 120_000);

afterAll(async () => {
  await browser?.close();
  if (harnessDir) rmSync(harnessDir, { recursive: true, force: true });
});

type Mode = 'runtime' | 'legacy' | 'fallback';

const MODES: Array<[Mode, Record<string, string>]> = [
  ['runtime', {}],
  ['legacy', { ZORVI_DEVBACKEND_LEGACY_ONLY: '1' }],
  ['fallback', { ZORVI_DEVBACKEND_NO_WEBSOCKET: '1' }],
];

async function openHarness(backend: DevBackend, mode: Mode): Promise<{ page: Page; problems: string[] }> {
  const page = await browser.newPage();
  const problems = watchProblems(page);
  await page.goto(`${backend.origin}/`);
  await page
    .waitForFunction(() => window.chatHarness !== undefined)
    .catch(async (err: unknown) => {
      throw new Error(
        `the test page did not start: ${String(err)}\n${problems.join('\n')}\n${await page.content()}`,
      );
    });
  expect(await page.evaluate((pw) => window.chatHarness.start(pw), backend.adminPassword)).toBe(true);
  if (mode === 'runtime') await page.waitForFunction(() => window.chatHarness.runtimeChatAvailable());
  if (mode === 'legacy') await page.waitForFunction(() => window.chatHarness.isConnected());
  if (mode === 'fallback')
    await page.waitForFunction(() => window.chatHarness.isUsingSSE(), null, { timeout: 15_000 });
  return { page, problems };
}

/** Creates a conversation, sends the text and waits until the answer ended; answers the conversation id. */
async function converse(page: Page, text: string, during?: string): Promise<string> {
  const conv = await page.evaluate(async (message) => {
    const h = window.chatHarness;
    const id = (await h.conversations.getState().createConversation()) as string;
    await h.chat.getState().sendMessage(message, id, 'auto');
    return id;
  }, text);
  if (during) await page.evaluate(during);
  await page.waitForFunction(() => {
    const s = window.chatHarness.chat.getState();
    return !s.isStreaming && s.messages.length >= 2;
  });
  return conv;
}

const messages = (page: Page) =>
  page.evaluate(() =>
    window.chatHarness.chat
      .getState()
      .messages.map((m) => ({ id: m.id, role: m.role, content: m.content, status: m.status })),
  );

describe.each(MODES)('the chat engine in Chromium (%s)', (mode, env) => {
  let backend: DevBackend;
  let page: Page;
  let problems: string[];

  beforeAll(async () => {
    backend = await startDevBackend({
      ZORVI_DEVBACKEND_DIST: harnessDir,
      ZORVI_DEVBACKEND_CHUNK_DELAY_MS: '15',
      ...env,
    });
    ({ page, problems } = await openHarness(backend, mode));
  });

  afterAll(async () => {
    await page?.close();
    await backend?.stop();
  });

  it('sends, streams the answer, and a reload keeps the messages', async () => {
    const conv = await converse(page, 'hello there');
    const before = await messages(page);
    expect(before.map((m) => [m.role, m.status])).toEqual([
      ['user', 'sent'],
      ['assistant', undefined],
    ]);
    expect(before[1].content.length).toBeGreaterThan(0);
    await page.evaluate((id) => window.chatHarness.chat.getState().loadMessages(id), conv);
    const after = await messages(page);
    expect(after.map((m) => m.content)).toEqual(before.map((m) => m.content));
    expect(after[1].id).toBe(before[1].id);
    if (mode === 'runtime') expect(after[0].id).toBe(before[0].id);
    // Only the refused sockets of the fallback mode may complain.
    expect(problems.filter((p) => !/WebSocket/.test(p))).toEqual([]);
  });

  it('a tool call streams its result into the answer', async () => {
    await converse(page, 'What time is it?');
    const tools = await page.evaluate(() => window.chatHarness.chat.getState().toolCallHistory);
    const call = tools[tools.length - 1];
    expect(call).toMatchObject({ tool: 'get_current_time', status: 'completed' });
    const answer = (await messages(page))[1].content;
    expect(answer).toContain(String(call.resultPreview).slice(0, 10));
  });

  it.each([
    ['Allow', true],
    ['Deny', false],
  ])('an approval answered with %s', async (_label, allowed) => {
    const answer =
      mode === 'runtime'
        ? `(async () => {
            const h = window.chatHarness;
            while (Object.keys(h.turns.getState().pendingApprovals).length === 0) await new Promise((r) => setTimeout(r, 20));
            const id = Object.keys(h.turns.getState().pendingApprovals)[0];
            h.answerRuntimeApproval(id, ${allowed});
          })()`
        : `(async () => {
            const w = window.chatHarness.workstation;
            while (!w.getState().pendingApproval) await new Promise((r) => setTimeout(r, 20));
            await w.getState()[${allowed} ? 'approveAction' : 'rejectAction'](w.getState().pendingApproval.id);
          })()`;
    await converse(page, 'show system info', answer);
    const tools = await page.evaluate(() => window.chatHarness.chat.getState().toolCallHistory);
    const expected = allowed ? 'completed' : mode === 'runtime' ? 'denied' : 'error';
    expect(tools[tools.length - 1]).toMatchObject({ tool: 'read_system_info', status: expected });
    expect(await page.evaluate(() => window.chatHarness.workstation.getState().pendingApproval)).toBeNull();
  });

  it('stop keeps the partial answer as the backend stored it', async () => {
    const conv = await page.evaluate(async () => {
      const h = window.chatHarness;
      const id = (await h.conversations.getState().createConversation()) as string;
      await h.chat.getState().sendMessage('Show me what you can render', id, 'auto');
      return id;
    });
    await page.waitForFunction(() => window.chatHarness.chat.getState().streamingContent.length > 40);
    await page.evaluate(() => window.chatHarness.chat.getState().stopGenerating());
    await page.waitForFunction(() => !window.chatHarness.chat.getState().isStreaming);
    const stored = () =>
      page.evaluate(async (id) => {
        const response = await fetch(`/api/conversations/${id}/messages`, {
          headers: { Authorization: `Bearer ${localStorage.getItem('auth_token')}` },
        });
        const list = (await response.json()) as Array<{ role: string; content: string }>;
        return list[list.length - 1];
      }, conv);
    // The backend stores the partial answer once it has seen the stop; chunks
    // already on their way then still arrive, so both sides settle in their own time.
    await expect.poll(async () => (await stored()).role).toBe('assistant');
    const shown = async () => (await messages(page))[1].content;
    const { content } = await stored();
    // Over HTTP the stop aborts the request: what the backend wrote but the page never read is lost to it.
    if (mode === 'fallback') expect(content.startsWith(await shown())).toBe(true);
    else await expect.poll(shown).toBe(content);
    expect((await shown()).length).toBeGreaterThan(0);
  });
});
