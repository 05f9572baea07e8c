import { describe, expect, it } from 'vitest';
import { agentSendOptions, DEFAULT_AGENT_CONFIG } from './AgentConfigPanel';
import { shouldSend } from './ChatInput';
import { attachmentProblem, groupConversations, localDateKey, relativeTime, slashMatches } from './chatRules';
import { droppedConversationId } from './ConversationList';

// Wednesday 14 January 2026, 10:00 local time.
const NOW = new Date(2026, 0, 14, 10, 0);
const at = (y: number, m: number, d: number, h = 12) => new Date(y, m, d, h).toISOString();
const conv = (title: string, updated_at: string, pinned = false) => ({ title, updated_at, pinned });

describe('grouping conversations', () => {
  it('places each by its local date, keeping the given order inside a group', () => {
    const list = [
      conv('pinned-old', at(2024, 5, 1), true),
      conv('today-late', at(2026, 0, 14, 9)),
      conv('today-early', at(2026, 0, 14, 0)),
      conv('yesterday', at(2026, 0, 13, 23)),
      conv('three-days', at(2026, 0, 11)),
      conv('seven-days', at(2026, 0, 7, 0)),
      conv('eight-days', at(2026, 0, 6, 23)),
      conv('december', at(2025, 11, 20)),
      conv('last-july', at(2025, 6, 2)),
    ];
    const groups = groupConversations(list, NOW).map((g) => [g.label, g.items.map((c) => c.title)]);
    expect(groups).toEqual([
      ['已釘選', ['pinned-old']],
      ['今天', ['today-late', 'today-early']],
      ['昨天', ['yesterday']],
      ['本週', ['three-days', 'seven-days']],
      ['本月', ['eight-days']],
      ['2025 年 12 月', ['december']],
      ['2025 年 7 月', ['last-july']],
    ]);
  });

  it('puts the first of this month more than a week back under this month', () => {
    const now = new Date(2026, 2, 20, 8);
    const groups = groupConversations([conv('first', at(2026, 2, 1)), conv('feb', at(2026, 1, 3))], now);
    expect(groups.map((g) => [g.key, g.label])).toEqual([
      ['month', '本月'],
      ['2026-02', '2 月'],
    ]);
  });
});

describe('relative time', () => {
  it.each([
    [30, '剛剛'],
    [5 * 60, '5 分鐘前'],
    [3 * 3600, '3 小時前'],
    [26 * 3600, '昨天'],
    [4 * 86_400, '4 天前'],
  ])('%i s ago reads %s', (seconds, text) => {
    expect(relativeTime(new Date(NOW.getTime() - seconds * 1000).toISOString(), NOW)).toBe(text);
  });
});

describe('slash commands', () => {
  it.each([
    ['/co', ['/code', '/compare']],
    ['/', ['/translate', '/summary', '/code', '/agent', '/image', '/search', '/analyze', '/compare']],
    ['/code x', []],
    ['code', []],
    ['/zz', []],
  ])('%j offers %j', (draft, names) => {
    expect(slashMatches(draft).map((c) => c.name)).toEqual(names);
  });
});

describe('attachments', () => {
  it.each([
    [{ name: 'report.PDF', size: 1024 }, null],
    [{ name: 'a.tgz', size: 25 * 1024 * 1024 }, null],
    [{ name: 'big.pdf', size: 30 * 1024 * 1024 }, '檔案大小不能超過 25MB'],
    [{ name: 'tool.exe', size: 10 }, '不支援此檔案類型'],
    [{ name: 'Makefile', size: 10 }, '不支援此檔案類型'],
  ])('%j → %s', (file, problem) => {
    expect(attachmentProblem(file)).toBe(problem);
  });
});

describe('Enter in the input', () => {
  const idle = { active: false, startedAt: 0 };
  it.each([
    [{ key: 'Enter', shiftKey: false, isComposing: false }, idle, 0, true],
    [{ key: 'Enter', shiftKey: true, isComposing: false }, idle, 0, false],
    [{ key: 'Enter', shiftKey: false, isComposing: true }, idle, 0, false],
    [{ key: 'Enter', shiftKey: false, isComposing: false }, { active: true, startedAt: 1000 }, 3000, false],
    [{ key: 'Enter', shiftKey: false, isComposing: false }, { active: true, startedAt: 1000 }, 7000, true],
    [{ key: 'a', shiftKey: false, isComposing: false }, idle, 0, false],
  ])('%j during %j at %i sends: %s', (event, composition, now, sends) => {
    expect(shouldSend(event, composition, now)).toBe(sends);
  });
});

describe('dropped conversations', () => {
  const listed = [{ id: '7', title: '', pinned: false, updated_at: '' }];
  it.each([
    ['7', '7'],
    [' 7\n', '7'],
    ['8', null],
    ['../7', null],
    ['hello from another program', null],
    ['', null],
  ])('%j → %s', (text, id) => {
    expect(droppedConversationId(text, listed)).toBe(id);
  });
});

describe('agent options', () => {
  it('sends a single agent with its own model', () => {
    expect(agentSendOptions({ ...DEFAULT_AGENT_CONFIG, model: 'm1', maxSteps: 5 }, 'auto')).toEqual({
      options: { mode: 'single', role: 'researcher', maxSteps: 5 },
      model: 'm1',
    });
  });

  it('sends a multi run with isolation and the repository, and the selected model', () => {
    const config = { ...DEFAULT_AGENT_CONFIG, multi: true, isolate: true, repo: ' /src/app ' };
    expect(agentSendOptions(config, 'big')).toEqual({
      options: {
        mode: 'multi',
        role: 'researcher',
        maxSteps: 8,
        roles: ['researcher', 'writer'],
        models: ['auto', 'auto'],
        isolation: true,
        repo_path: '/src/app',
      },
      model: 'big',
    });
  });

  it('names an external engine and sends the repository only when it writes', () => {
    const readOnly = agentSendOptions({ ...DEFAULT_AGENT_CONFIG, driver: 'codex', repo: '/r' }, 'auto');
    expect(readOnly.options).toMatchObject({ driver: 'codex', driver_mode: 'read_only' });
    expect(readOnly.options.repo_path).toBeUndefined();
    expect(readOnly.model).toBeUndefined();
    const writing = agentSendOptions(
      { ...DEFAULT_AGENT_CONFIG, driver: 'codex', driverMode: 'workspace_write', repo: '/r' },
      'auto',
    );
    expect(writing.options).toMatchObject({ driver_mode: 'workspace_write', repo_path: '/r' });
  });
});

it('formats local dates', () => {
  expect(localDateKey(new Date(2026, 0, 5, 23, 59))).toBe('2026-01-05');
});
