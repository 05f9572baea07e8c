import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { seriousViolations } from './axe';
import { launchChromium } from './browser';
import { startDevBackend, type DevBackend } from './devBackend';
import { signIn } from './session';

// The workstation in Chromium against the development backend, on a real Git
// repository in a temporary folder.

let backend: DevBackend;
let browser: Browser;
let folder: string;
let repo: string;
const SHOTS = process.env.ZORVI_SHOTS_DIR;

function git(...args: string[]): string {
  return execFileSync('git', ['-C', repo, ...args], {
    encoding: 'utf8',
    env: {
      ...process.env,
      GIT_AUTHOR_NAME: 'T',
      GIT_AUTHOR_EMAIL: 't@example.invalid',
      GIT_COMMITTER_NAME: 'T',
      GIT_COMMITTER_EMAIL: 't@example.invalid',
    },
  });
}

beforeAll(async () => {
  folder = mkdtempSync(join(tmpdir(), 'zorvi-ws-'));
  repo = join(folder, 'project');
  mkdirSync(join(repo, 'src'), { recursive: true });
  writeFileSync(join(repo, 'hello.py'), "print('hello')\n");
  writeFileSync(join(repo, 'src', 'util.ts'), 'export const answer = 42;\n');
  writeFileSync(join(folder, 'secret.txt'), 'top secret\n');
  git('init', '-q', '-b', 'main');
  git('add', '-A');
  git('commit', '-q', '-m', 'first');
  symlinkSync(join(folder, 'secret.txt'), join(repo, 'escape.txt'));
  backend = await startDevBackend();
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await backend?.stop();
  rmSync(folder, { recursive: true, force: true });
});

async function openWorkstation(theme: 'dark' | 'light' = 'dark'): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  const page = await context.newPage();
  await signIn(page, backend, { theme });
  await page.getByTestId('nav-workstation').click();
  await page.getByTestId('workstation-view').waitFor();
  await page.getByTestId('file-explorer').waitFor();
  return page;
}

const row = (page: Page, path: string) => page.locator(`[data-testid="tree-row"][data-path="${path}"]`);
const toasts = (page: Page) => page.getByTestId('toast');

async function authorise(page: Page) {
  // The tree has been built once the sandbox folder shows; the repository may already be in it.
  await page.getByTestId('tree-row').first().waitFor();
  await page.locator('.ws-spin').waitFor({ state: 'detached' });
  if (await row(page, repo).count()) return;
  await page.getByTestId('add-path-input').fill(repo);
  await page.getByTestId('add-path').click();
  await page.getByTestId('confirm-dialog-confirm').click();
  await row(page, repo).waitFor();
}

async function shot(page: Page, name: string) {
  if (SHOTS) await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

describe('the workstation', () => {
  it('authorise → browse → edit in Monaco → save → Git shows it → stage → commit → the log shows the hash', async () => {
    const page = await openWorkstation();
    await authorise(page);
    await row(page, join(repo, 'src')).click();
    await row(page, join(repo, 'src', 'util.ts')).waitFor();
    await row(page, join(repo, 'hello.py')).click();
    await page.locator('[data-testid="editor-tab"][data-path$="hello.py"]').waitFor();
    const editor = page.locator('.monaco-editor .view-lines');
    await editor.waitFor();
    await expect.poll(() => editor.textContent()).toContain("print('hello')");
    await editor.click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type("print('edited')");
    await page.getByTestId('tab-modified').waitFor();
    await shot(page, 'explorer-editor-dark');
    await page.keyboard.press('Control+s');
    await expect
      .poll(() => readFileSync(join(repo, 'hello.py'), 'utf8'))
      .toBe("print('hello')\nprint('edited')");
    await page.getByTestId('tab-modified').waitFor({ state: 'detached' });

    await page.getByTestId('tab-git').click();
    await page.getByTestId('git-repo-select').selectOption(repo);
    const unstaged = page.locator('[data-testid="git-file"][data-path="hello.py"][data-staged="false"]');
    await unstaged.waitFor();
    expect(await page.getByTestId('git-badge').textContent()).toBe('2'); // hello.py and the link
    await unstaged.locator('.git-file__name').click();
    await expect.poll(() => page.getByTestId('git-diff').textContent()).toContain("+print('edited')");
    await unstaged.getByTestId('git-stage-file').click();
    await page.locator('[data-testid="git-file"][data-path="hello.py"][data-staged="true"]').waitFor();
    await shot(page, 'git-dark');
    await page.getByTestId('git-commit-message').fill('edit hello');
    await page.getByTestId('git-commit').click();
    await expect.poll(() => git('log', '-1', '--format=%s').trim()).toBe('edit hello');
    const head = git('rev-parse', 'HEAD').trim();
    await page.getByTestId('git-section-log').click();
    await page.locator(`[data-testid="git-log-row"][data-hash="${head}"]`).waitFor();
    expect(await page.locator('[data-testid="git-log-row"]').first().textContent()).toContain(
      head.slice(0, 7),
    );
    await page.context().close();
  });

  it('runs code in the terminal with coloured output, and shows a run that times out', async () => {
    const page = await openWorkstation();
    await page.getByTestId('tab-terminal').click();
    const input = page.getByTestId('terminal-input');
    await input.fill("print('\\x1b[31mred\\x1b[0m and \\x1b[1;92mbold green\\x1b[0m')");
    await input.press('Control+Enter');
    await expect.poll(() => page.locator('.ws-term__out .ansi-fg-red').textContent()).toBe('red');
    expect(await page.locator('.ws-term__out .ansi-fg-bright-green.ansi-bold').textContent()).toBe(
      'bold green',
    );
    expect(await page.locator('.ws-term__out').first().textContent()).toBe('red and bold green\n');

    await page.getByTestId('terminal-timeout').fill('1');
    await input.fill('import time\ntime.sleep(30)');
    await input.press('Control+Enter');
    await page.getByTestId('terminal-timed-out').waitFor();
    expect(await page.getByTestId('terminal-entry').nth(1).textContent()).toContain('exit -1');
    await shot(page, 'terminal-dark');
    await page.context().close();
  });

  it('refuses a path that climbs out of the folder and a link that points out of it, with a message', async () => {
    const page = await openWorkstation();
    await authorise(page);
    await page.getByTestId('add-path-input').fill(`${repo}/../../etc/passwd`);
    await page.getByTestId('add-path').click();
    await expect
      .poll(() => toasts(page).allTextContents())
      .toContainEqual(expect.stringContaining('You do not have access to this item'));

    await row(page, join(repo, 'escape.txt')).click();
    await page.getByTestId('file-load-failed').waitFor();
    await expect
      .poll(() => toasts(page).allTextContents())
      .toContainEqual(expect.stringContaining('escape.txt'));
    expect(await page.locator('.monaco-editor').count()).toBe(0);
    await page.context().close();
  });

  it('searches the authorised folders and opens a match', async () => {
    const page = await openWorkstation();
    await authorise(page);
    await page.getByTestId('tab-search').click();
    await page.getByTestId('search-input').fill('answer');
    await page.getByTestId('search-run').click();
    await expect.poll(() => page.getByTestId('search-summary').textContent()).toContain('1');
    await shot(page, 'search-dark');
    await page.getByTestId('search-hit').first().click();
    await page.locator('[data-testid="editor-tab"][data-path$="util.ts"]').waitFor();
    await page.context().close();
  });

  it.each(['dark', 'light'] as const)(
    'has no serious accessibility violations in the %s theme',
    async (theme) => {
      const page = await openWorkstation(theme);
      await authorise(page);
      await row(page, join(repo, 'hello.py')).click();
      await page.locator('.monaco-editor').waitFor();
      await shot(page, `explorer-editor-${theme}`);
      expect(await seriousViolations(page)).toEqual([]);
      for (const tab of ['terminal', 'git', 'search'] as const) {
        await page.getByTestId(`tab-${tab}`).click();
        await page.getByTestId(`${tab}-panel`).waitFor();
        await shot(page, `a11y-${tab}-${theme}`);
        expect(await seriousViolations(page)).toEqual([]);
      }
      await page.context().close();
    },
  );
});
