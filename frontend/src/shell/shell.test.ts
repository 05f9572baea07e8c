import { describe, expect, it } from 'vitest';
import { translate } from '../i18n';
import { SETTINGS_GROUPS } from '../stores/settingsGroups';
import { useUIStore, type RightPanelSection, type ViewId } from '../stores/uiStore';
import type { PaletteEntry } from './CommandPalette';
import { filterEntries } from './CommandPalette';
import { navigationTarget } from './hostEvents';
import { groupModels, providerLabel, selectedModelLabel } from './modelLabels';
import { chooseSection, type TaskForcePhase } from './rightPanelSection';
import { shortcutFor } from './shortcuts';
import { canSeeAdmin, NAV_ENTRIES, VIEWS } from './views';

describe('navigate payloads', () => {
  it.each<[unknown, ViewId | null]>([
    ['settings', 'settings'],
    [{ view: 'settings' }, 'settings'],
    [{ view: 'promptlab', extra: 1 }, 'promptlab'],
    ['Settings', null],
    ['constructor', null],
    [{ view: { view: 'chat' } }, null],
    [null, null],
    [42, null],
    [['chat'], null],
  ])('%j names %s', (payload, view) => {
    expect(navigationTarget(payload)).toBe(view);
  });

  it('leaves the view alone when setView is given something that is not a view', () => {
    useUIStore.getState().setView('dashboard');
    useUIStore.getState().setView('__proto__' as ViewId);
    expect(useUIStore.getState().currentView).toBe('dashboard');
    expect(JSON.parse(localStorage.getItem('ui_layout') ?? '{}').currentView).toBe('dashboard');
  });
});

describe('right panel section', () => {
  it.each<[RightPanelSection | null, TaskForcePhase | null, ViewId, RightPanelSection]>([
    ['memory-browser', 'running', 'dashboard', 'memory-browser'],
    [null, 'running', 'consciousness', 'agent-collab'],
    [null, 'dispatching', 'chat', 'agent-collab'],
    [null, 'completed', 'dashboard', 'agent-summary'],
    [null, 'synthesizing', 'consciousness', 'perception'],
    [null, 'failed', 'dashboard', 'system'],
    [null, null, 'chat', 'context'],
    [null, null, 'skills', 'context'],
  ])('override %s, task force %s, view %s → %s', (override, phase, view, section) => {
    expect(chooseSection(override, phase, view)).toBe(section);
  });
});

describe('keyboard shortcuts', () => {
  const input = document.createElement('input');
  const textarea = document.createElement('textarea');
  const editable = document.createElement('div');
  editable.contentEditable = 'true';
  // jsdom does not derive isContentEditable from the attribute.
  Object.defineProperty(editable, 'isContentEditable', { value: true });
  const button = document.createElement('button');
  const key = (k: string, target: EventTarget, mods: Partial<KeyboardEvent> = { ctrlKey: true }) => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    target,
    ...mods,
  });

  it.each([
    ['Ctrl+K in a text field', key('k', input), 'chat', 'palette'],
    ['Cmd+K', key('K', button, { metaKey: true }), 'workstation', 'palette'],
    ['Ctrl+B on a button', key('b', button), 'chat', 'sidebar'],
    ['Cmd+B', key('b', button, { metaKey: true }), 'chat', 'sidebar'],
    ['Ctrl+B in an input', key('b', input), 'chat', null],
    ['Ctrl+B in a text area', key('b', textarea), 'chat', null],
    ['Ctrl+B in an editable element', key('b', editable), 'chat', null],
    ['Ctrl+B in the workstation', key('b', button), 'workstation', null],
    ['B alone', key('b', button, {}), 'chat', null],
    ['Ctrl+Alt+K', key('k', button, { ctrlKey: true, altKey: true }), 'chat', null],
  ] as const)('%s → %s', (_name, event, view, action) => {
    expect(shortcutFor(event, view)).toBe(action);
  });
});

describe('command palette search', () => {
  const entry = (label: string, detail?: string): PaletteEntry => ({
    type: 'action',
    icon: null,
    label,
    detail,
    action: () => undefined,
  });
  const entries = [entry('Open settings'), entry('/code', 'Generate code'), entry('Documents', 'Content')];

  it.each([
    ['', ['Open settings', '/code', 'Documents']],
    ['SET', ['Open settings']],
    ['code', ['/code']],
    ['conTENT', ['Documents']],
    ['  ', ['Open settings', '/code', 'Documents']],
    ['nothing', []],
  ])('"%s" keeps %j', (query, labels) => {
    expect(filterEntries(entries, query).map((e) => e.label)).toEqual(labels);
  });
});

describe('model labels', () => {
  const models = [
    { name: 'llama3', display_name: 'Llama 3', provider: 'config' },
    { name: 'openai/gpt-x', model: 'gpt-x', display_name: 'gpt-x', provider: 'openai' },
    { name: 'bare', display_name: '' },
  ];
  it.each([
    ['openai/gpt-x', 'openai/gpt-x'],
    ['llama3', 'config/Llama 3'],
    ['bare', 'bare'],
    ['gone/model', 'gone/model'],
  ])('%s is shown as %s', (selected, label) => {
    expect(selectedModelLabel(selected, models)).toBe(label);
  });

  it('groups models under their provider in the order first seen, with config for none', () => {
    expect(groupModels(models).map(([p, list]) => [p, list.map((m) => m.name)])).toEqual([
      ['config', ['llama3', 'bare']],
      ['openai', ['openai/gpt-x']],
    ]);
    expect([providerLabel('config'), providerLabel('openai')]).toEqual([
      translate('modelsFromConfig'),
      'openai',
    ]);
  });
});

describe('views and navigation', () => {
  it('offers every view once, admin only to administrators and staff', () => {
    expect(NAV_ENTRIES.map((e) => e.id).sort()).toEqual(Object.keys(VIEWS).sort());
    expect([canSeeAdmin('admin'), canSeeAdmin('staff'), canSeeAdmin('user'), canSeeAdmin(undefined)]).toEqual(
      [true, true, false, false],
    );
    expect(SETTINGS_GROUPS.length).toBeGreaterThan(0);
  });
});
