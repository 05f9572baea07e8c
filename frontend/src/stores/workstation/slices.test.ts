import '../../test/desktop';
import type { ServerResponse } from 'node:http';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setBackendVerifiedReady } from '../../api/client';
import { translate } from '../../i18n';
import {
  json,
  startHttpServer,
  waitUntil,
  type RecordedRequest,
  type TestHttpServer,
} from '../../test/servers';
import { useToastStore } from '../toastStore';
import {
  comparablePath,
  resetWorkstationStore,
  resolveWorkspacePath,
  useWorkstationStore,
  withinRoot,
} from '../workstationStore';
import { loadWorkstationActions } from '.';
import { isValidFileName } from './paths';

let server: TestHttpServer;
let files: Map<string, string>;
/** Requests held by the test, answered when it says so. */
let held: Map<string, (status: number, body: unknown) => void>;
let holdPaths: Set<string>;

const ws = () => useWorkstationStore.getState();
const tabs = () => ws().openFiles.map((f) => f.name);
const active = () => ws().openFiles[ws().activeFileIndex]?.name ?? null;

function answer(req: RecordedRequest, res: ServerResponse) {
  const url = new URL(req.path, 'http://x');
  const path = url.pathname;
  if (holdPaths.has(path)) {
    held.set(path, (status, body) => json(res, status, body));
    return;
  }
  if (path === '/api/files/allowed-paths') {
    return json(res, 200, {
      sandbox_dir: '/sandbox',
      allowed_paths: [
        { path: '/work/repo', abs: '/work/repo', exists: true },
        { path: '/gone', abs: '/gone', exists: false },
      ],
    });
  }
  if (path === '/api/files/browse') {
    const folder = url.searchParams.get('path') ?? '/sandbox';
    if (folder === '/sandbox') return json(res, 500, { message: 'broken' });
    return json(res, 200, [
      { name: 'src', path: `${folder}/src`, is_directory: true, size: 0, modified_at: '' },
      { name: 'a.py', path: `${folder}/a.py`, is_directory: false, size: 3, modified_at: '' },
    ]);
  }
  if (path === '/api/files/content') {
    const file = url.searchParams.get('path') ?? '';
    const text = files.get(file);
    return text === undefined
      ? json(res, 404, { message: 'file not found' })
      : json(res, 200, { content: text });
  }
  if (path === '/api/files/write') {
    const body = JSON.parse(req.body) as { path: string; content: string };
    files.set(body.path, body.content);
    return json(res, 200, { success: true });
  }
  if (path === '/api/git/status') {
    return json(res, 200, { branch: url.searchParams.get('repo_path'), clean: true, files: [] });
  }
  if (path === '/api/search/content') {
    const body = JSON.parse(req.body) as { query: string };
    return json(res, 200, {
      results: [{ file: '/work/repo/a.py', line: 1, content: body.query }],
      truncated: false,
      duration_ms: 4,
    });
  }
  json(res, 404, { message: 'no route' });
}

beforeEach(async () => {
  await loadWorkstationActions();
  files = new Map([
    ['/work/repo/a.py', 'one'],
    ['/work/repo/b.py', 'two'],
    ['/work/repo/c.py', 'three'],
  ]);
  held = new Map();
  holdPaths = new Set();
  server = await startHttpServer(answer);
  localStorage.setItem('backend_port', String(server.port));
  setBackendVerifiedReady(true);
});

afterEach(async () => {
  resetWorkstationStore();
  useToastStore.setState({ items: [], overflow: 0 });
  localStorage.removeItem('workstation-layout');
  await server.close();
});

describe('path helpers', () => {
  it.each([
    ['C:\\Users\\Me\\', 'c:/users/me'],
    ['/home/me/', '/home/me'],
    ['//Server/Share', '//server/share'],
    ['/Home/Me', '/Home/Me'],
  ])('comparablePath(%s) is %s', (path, form) => {
    expect(comparablePath(path)).toBe(form);
  });

  it.each([
    ['/work/repo/a.py', '/work/repo', true],
    ['/work/repo', '/work/repo/', true],
    ['/work/repository', '/work/repo', false],
    ['C:\\Work\\x.txt', 'c:/work', true],
  ])('withinRoot(%s, %s) is %s', (path, root, inside) => {
    expect(withinRoot(path, root)).toBe(inside);
  });

  it.each([
    ['a.py', undefined, 'a.py'],
    ['a.py', '/work/repo/', '/work/repo/a.py'],
    ['a.py', 'C:\\work', 'C:\\work\\a.py'],
    ['/etc/x', '/work', '/etc/x'],
    ['D:/x', '/work', 'D:/x'],
  ])('resolveWorkspacePath(%s, %s) is %s', (path, base, resolved) => {
    expect(resolveWorkspacePath(path, base)).toBe(resolved);
  });

  it.each([
    ['notes.txt', true],
    ['', false],
    ['../x', false],
    ['/abs', false],
    ['a:b', false],
    ['CON', false],
    ['lpt1.txt', false],
    ['bell\u0007', false],
  ])('file name %j valid: %s', (name, valid) => {
    expect(isValidFileName(name)).toBe(valid);
  });
});

describe('the file tree', () => {
  it('lists the sandbox first, then existing allowed folders; a failing root is an empty folder', async () => {
    await ws().initWorkstation();
    expect(ws().rootPaths).toEqual(['/sandbox', '/work/repo']);
    expect(ws().fileTree.map((n) => [n.name, n.isExpanded, n.children?.length])).toEqual([
      ['sandbox', true, 0],
      ['repo', true, 2],
    ]);
    expect(ws().initError).toBe(false);
  });

  it('a failing chosen repository marks the failure and is left out', async () => {
    ws().setGitRepoPath('/sandbox');
    await ws().initWorkstation();
    expect(ws().initError).toBe(true);
    expect(ws().fileTree.map((n) => n.path)).toEqual(['/work/repo']);
  });

  it('a build overtaken by a change of repository writes nothing', async () => {
    holdPaths.add('/api/files/allowed-paths');
    const build = ws().initWorkstation();
    await waitUntil(() => held.has('/api/files/allowed-paths'));
    ws().setGitRepoPath('/work/repo');
    held.get('/api/files/allowed-paths')!(200, { sandbox_dir: '/sandbox', allowed_paths: [] });
    await build;
    expect(ws().rootPaths).toEqual([]);
    expect(ws().fileTree).toEqual([]);
  });
});

describe('editor tabs', () => {
  beforeEach(async () => {
    await ws().initWorkstation();
    ws().setGitRepoPath('/work/repo');
  });

  it('a relative path opens against the chosen repository, and a second open keeps one tab', async () => {
    await ws().openFile('a.py');
    await ws().openFile('/work/repo/a.py');
    expect(ws().openFiles).toHaveLength(1);
    expect(ws().openFiles[0]).toMatchObject({
      path: '/work/repo/a.py',
      content: 'one',
      language: 'python',
      isLoading: false,
      sourceWorktreePath: '/work/repo',
    });
  });

  it('closing a tab before the active one keeps the same file active; closing the last leaves none', async () => {
    for (const name of ['a.py', 'b.py', 'c.py']) await ws().openFile(name);
    ws().setActiveFile(1);
    ws().closeFile(0);
    expect([tabs(), active()]).toEqual([['b.py', 'c.py'], 'b.py']);
    ws().closeFile(1);
    expect(active()).toBe('b.py');
    ws().closeFile(0);
    expect(ws().activeFileIndex).toBe(-1);
  });

  it('close others and close right keep the chosen tab active', async () => {
    for (const name of ['a.py', 'b.py', 'c.py']) await ws().openFile(name);
    ws().closeOtherFiles(0, 'right');
    expect([tabs(), active()]).toEqual([['a.py'], 'a.py']);
    await ws().openFile('b.py');
    await ws().openFile('c.py');
    ws().closeOtherFiles(1, 'others');
    expect([tabs(), active()]).toEqual([['b.py'], 'b.py']);
  });

  it('a tab whose read failed opens with the error and cannot be saved over the real file', async () => {
    await ws().openFile('missing.py');
    expect(ws().openFiles[0]).toMatchObject({ loadError: 'Failed to load', isLoading: false, content: '' });
    expect(useToastStore.getState().items.map((t) => t.message)).toEqual([
      `missing.py — ${translate('wsStore_loadFailed')}`,
    ]);
    ws().updateFileContent(0, 'typed');
    expect(await ws().saveFile(0)).toBe('not-loaded');
    expect(server.hits('/api/files/write')).toHaveLength(0);
  });

  it('a tab still loading cannot be saved', async () => {
    holdPaths.add('/api/files/content');
    const opening = ws().openFile('a.py');
    await waitUntil(() => held.has('/api/files/content'));
    expect(await ws().saveFile(0)).toBe('not-loaded');
    held.get('/api/files/content')!(200, { content: 'one' });
    await opening;
    expect(server.hits('/api/files/write')).toHaveLength(0);
    expect(files.get('/work/repo/a.py')).toBe('one');
  });

  it('a save during which the user types again leaves the tab modified', async () => {
    await ws().openFile('a.py');
    ws().updateFileContent(0, 'first edit');
    holdPaths.add('/api/files/write');
    const saving = ws().saveFile(0);
    await waitUntil(() => held.has('/api/files/write'));
    ws().updateFileContent(0, 'second edit');
    held.get('/api/files/write')!(200, { success: true });
    expect(await saving).toBe('saved');
    expect(ws().openFiles[0]).toMatchObject({ content: 'second edit', isModified: true });
    holdPaths.clear();
    expect(await ws().saveFile(0)).toBe('saved');
    expect(ws().openFiles[0].isModified).toBe(false);
    expect(files.get('/work/repo/a.py')).toBe('second edit');
  });

  it('a rename moves open tabs; a deleted folder closes the tabs under it', async () => {
    for (const name of ['a.py', 'src/x.ts', 'src/y.ts']) {
      files.set(`/work/repo/${name}`, name);
      await ws().openFile(name);
    }
    ws().syncRenamedPath('/work/repo/a.py', '/work/repo/a.md');
    ws().syncRenamedPath('/work/repo/src', '/work/repo/lib');
    expect(ws().openFiles.map((f) => [f.path, f.language])).toEqual([
      ['/work/repo/a.md', 'markdown'],
      ['/work/repo/lib/x.ts', 'typescript'],
      ['/work/repo/lib/y.ts', 'typescript'],
    ]);
    ws().setActiveFile(0);
    ws().closeDeletedPath('/work/repo/lib', true);
    expect([tabs(), active()]).toEqual([['a.md'], 'a.md']);
  });
});

describe('Git, search and layout', () => {
  it('another worktree of the same repository resets only the tool result and branch fields', () => {
    ws().setGitRepoPath('/work/repo', { branch: 'main', head: 'aaa' });
    useWorkstationStore.setState({ gitCommitMessage: 'kept', vaviZireredResult: 'old' });
    ws().setGitRepoPath('/work/repo', { branch: 'topic', head: 'bbb' });
    expect(ws()).toMatchObject({
      gitCommitMessage: 'kept',
      vaviZireredResult: null,
      activeWorktreeBranch: 'topic',
      activeWorktreeHead: 'bbb',
    });
    ws().setGitRepoPath('/other');
    expect(ws()).toMatchObject({ gitCommitMessage: '', gitRepoPath: '/other', activeWorktreeBranch: null });
  });

  it('a status answer for a previously chosen repository is dropped', async () => {
    ws().setGitRepoPath('/first');
    holdPaths.add('/api/git/status');
    const first = ws().loadGitStatus();
    await waitUntil(() => held.has('/api/git/status'));
    ws().setGitRepoPath('/second');
    held.get('/api/git/status')!(200, { branch: 'first', clean: true, files: [] });
    await first;
    expect(ws().gitStatus).toBeNull();
    holdPaths.clear();
    await ws().loadGitStatus();
    expect(ws().gitStatus?.branch).toBe('/second');
  });

  it('searching the same text twice keeps one history entry, at the front', async () => {
    await ws().initWorkstation();
    for (const q of ['alpha', 'beta', 'alpha']) await ws().executeSearch(q);
    expect(ws().searchHistory).toEqual(['alpha', 'beta']);
    expect(JSON.parse(server.hits('/api/search/content')[0].body)).toEqual({
      query: 'alpha',
      paths: ['/sandbox', '/work/repo'],
      case_sensitive: false,
      regex: false,
      max_results: 200,
      context_lines: 1,
    });
    expect(ws()).toMatchObject({ searchQuery: 'alpha', searchDurationMs: 4, searchTruncated: false });
  });

  it('command history browses from the newest and back to none', () => {
    expect(ws().navigateHistory('up')).toBeNull();
    for (const c of ['one', 'two', 'three']) ws().pushHistory(c);
    expect(
      ['up', 'up', 'up', 'up', 'down', 'down', 'down'].map((d) => ws().navigateHistory(d as 'up')),
    ).toEqual(['three', 'two', 'one', 'one', 'two', 'three', null]);
  });

  it('layout choices persist under workstation-layout and only the chosen fields', () => {
    ws().setLayoutMode('code');
    ws().setOutputPanelWidth(512);
    ws().toggleTokenPanel();
    const stored = JSON.parse(localStorage.getItem('workstation-layout') ?? '{}') as {
      state: Record<string, unknown>;
      version: number;
    };
    expect(stored.version).toBe(0);
    expect(stored.state).toMatchObject({
      layoutMode: 'code',
      outputPanelWidth: 512,
      terminalLanguage: 'python',
    });
    expect(stored.state).not.toHaveProperty('showTokenPanel');
    expect(stored.state).not.toHaveProperty('openFiles');
  });
});
