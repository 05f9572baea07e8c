import '../test/desktop';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBackendVerifiedReady } from '../api/client';
import { translate } from '../i18n';
import { fakeClock, restoreClock } from '../test/clock';
import { json, startHttpServer, type TestHttpServer } from '../test/servers';
import { registerWillApprovalPeer } from './approvalPeers';
import { useToastStore } from './toastStore';
import {
  FRONTEND_APPROVAL_TIMEOUT_MS,
  approvalFromNotice,
  executionRequestTimeoutMs,
  resetWorkstationStore,
  useWorkstationStore,
  type ApprovalItem,
} from './workstationStore';

let server: TestHttpServer;
let failApprovals = false;

const ws = () => useWorkstationStore.getState();
const shown = () => ws().pendingApproval?.id ?? null;
const queued = () => ws().approvalQueue.map((item) => item.id);
const toasts = () => useToastStore.getState().items.map((t) => [t.type, t.message]);

function backendItem(rid: string): ApprovalItem {
  return approvalFromNotice({
    rid,
    tool_type: 'shell-command',
    tool: 'run',
    detail: `rm ${rid}`,
  }) as ApprovalItem;
}

beforeEach(async () => {
  failApprovals = false;
  server = await startHttpServer((req, res) => {
    if (req.path.startsWith('/api/approvals/'))
      return failApprovals ? json(res, 500, {}) : json(res, 200, {});
    if (req.path === '/api/sandbox/execute') {
      const body = JSON.parse(req.body) as { code: string };
      return json(res, 200, { stdout: `ran ${body.code}`, stderr: '', exit_code: 0, duration_ms: 3 });
    }
    json(res, 404, { message: 'no sandbox' });
  });
  localStorage.setItem('backend_port', String(server.port));
  setBackendVerifiedReady(true);
});

afterEach(async () => {
  restoreClock();
  registerWillApprovalPeer(null);
  resetWorkstationStore();
  useToastStore.setState({ items: [], overflow: 0 });
  await server.close();
});

describe('the approval queue', () => {
  it('shows the first of three requests and queues two; approving shows the next', async () => {
    for (const rid of ['a', 'b', 'c']) ws().setPendingApproval(backendItem(rid));
    expect([shown(), queued()]).toEqual(['rid_a', ['rid_b', 'rid_c']]);
    expect(ws().pendingApproval).toMatchObject({ type: 'shell-command', description: 'run', detail: 'rm a' });

    await ws().approveAction('rid_b'); // not the shown item: nothing happens
    expect(shown()).toBe('rid_a');
    await ws().approveAction('rid_a');
    expect([shown(), queued()]).toEqual(['rid_b', ['rid_c']]);
    await ws().rejectAction('rid_b');
    expect(server.hits('/api/approvals/a/approve')).toHaveLength(1);
    expect(JSON.parse(server.hits('/api/approvals/b/reject')[0].body)).toEqual({ reason: 'user rejected' });
    expect(shown()).toBe('rid_c');
  });

  it('withdrawing the shown item shows the next with an info toast; a queued one leaves silently', () => {
    for (const rid of ['a', 'b', 'c']) ws().setPendingApproval(backendItem(rid));
    ws().removeApprovalById('rid_c');
    expect(toasts()).toEqual([]);
    ws().removeApprovalById('rid_a');
    expect([shown(), queued()]).toEqual(['rid_b', []]);
    expect(toasts()).toEqual([['info', translate('wsStore_approvalWithdrawn')]]);
  });

  it('a failed answer keeps the item and shows an error toast', async () => {
    failApprovals = true;
    ws().setPendingApproval(backendItem('a'));
    await ws().approveAction('rid_a');
    expect(shown()).toBe('rid_a');
    expect(toasts()).toEqual([['error', translate('wsStore_approveFailed')]]);
  });

  it('a will action pushed twice is queued once and answered through the peer', async () => {
    const answers: string[] = [];
    registerWillApprovalPeer({
      approve: async (id) => (answers.push(`approve ${id}`), true),
      reject: async (id) => (answers.push(`reject ${id}`), true),
    });
    ws().setPendingApproval(backendItem('a'));
    ws().pushWillApprovals([{ action_id: 7, action: 'tidy the desk', reason: 'it is messy' }]);
    ws().pushWillApprovals([{ id: '7', action: 'tidy the desk' }]);
    expect(queued()).toEqual(['will_7']);
    expect(ws().approvalQueue[0]).toMatchObject({
      type: 'will-action',
      description: 'tidy the desk',
      detail: 'it is messy',
    });
    await ws().approveAction('rid_a');
    await ws().rejectAction('will_7');
    expect(answers).toEqual(['reject 7']);
    expect(shown()).toBeNull();
  });

  it('approve-all answers every item in order; each leaves when answered, failures stay with their error', async () => {
    server.setHandler((req, res) => {
      if (req.path === '/api/approvals/bad/approve') return json(res, 500, { detail: 'tool gone' });
      if (req.path === '/api/approvals/taken/approve') return json(res, 409, { detail: 'already resolved' });
      json(res, 200, {});
    });
    const local = ws().requestFrontendApproval({ type: 'file-write', description: 'save', detail: '' });
    for (const rid of ['b', 'bad', 'taken', 'c']) ws().setPendingApproval(backendItem(rid));
    const all = ws().approveAll();
    // Nothing leaves before its answer came back.
    expect([shown(), queued()]).toEqual([
      expect.stringMatching(/^fe_/),
      ['rid_b', 'rid_bad', 'rid_taken', 'rid_c'],
    ]);
    await all;
    expect(await local).toBe(true);
    expect([shown(), queued()]).toEqual(['rid_bad', []]);
    expect(ws().pendingApproval?.error).toContain('tool gone');
    for (const rid of ['b', 'bad', 'taken', 'c'])
      expect(server.hits(`/api/approvals/${rid}/approve`)).toHaveLength(1);
  });

  it('reject-all sends its own reason', async () => {
    ws().setPendingApproval(backendItem('a'));
    await ws().rejectAll();
    expect(JSON.parse(server.hits('/api/approvals/a/reject')[0].body)).toEqual({
      reason: 'user rejected all',
    });
  });

  it('a local request answers false by itself after five minutes', async () => {
    const armed = fakeClock();
    ws().setPendingApproval(backendItem('a'));
    const answer = ws().requestFrontendApproval({ type: 'network', description: 'fetch', detail: '' });
    expect(queued()[0]).toMatch(/^fe_\d+_[0-9a-z]{4}$/);
    await armed(FRONTEND_APPROVAL_TIMEOUT_MS);
    await vi.advanceTimersByTimeAsync(FRONTEND_APPROVAL_TIMEOUT_MS);
    expect(await answer).toBe(false);
    expect(queued()).toEqual([]);
  });

  it('a notice without description falls back to the tool, then to the default text', () => {
    expect(approvalFromNotice({ rid: 1 })).toMatchObject({
      id: 'rid_1',
      type: 'code-exec',
      description: translate('app_toolNeedsAuth'),
      detail: '',
    });
    expect(approvalFromNotice({ tool: 'x' })).toBeNull();
  });
});

describe('executeCode', () => {
  it.each([
    [120, 130_000],
    [5, 20_000],
    [30, 40_000],
  ])('a time-out of %i s allows the request %i ms', (seconds, ms) => {
    expect(executionRequestTimeoutMs(seconds)).toBe(ms);
  });

  it('records a terminal entry with the result, and a failure as exit code -1', async () => {
    const ok = await ws().executeCode('python', 'print(1)', 5);
    expect(ok).toMatchObject({ stdout: 'ran print(1)', exit_code: 0 });
    expect(JSON.parse(server.hits('/api/sandbox/execute')[0].body)).toEqual({
      code: 'print(1)',
      language: 'python',
      timeout_seconds: 5,
    });
    expect(ws().terminalEntries[0]).toMatchObject({
      id: ok.entryId,
      isRunning: false,
      result: { exit_code: 0 },
    });

    server.setHandler((_req, res) => json(res, 500, { message: 'sandbox down' }));
    const failed = await ws().executeCode('bash', 'ls');
    expect(failed).toMatchObject({ stdout: '', stderr: 'sandbox down', exit_code: -1, duration_ms: 0 });
    expect(ws().terminalEntries[1].id).toMatch(/^exec_\d+_\d+$/);
  });
});
