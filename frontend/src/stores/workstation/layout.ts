import { isRecord, readLocalJson, writeLocal } from '../../util/storage';
import { STORAGE_KEYS } from '../../util/storageKeys';
import type { WorkstationState } from '../workstationStore';
import { LAYOUT_INITIAL } from './data';
import type { Slice } from './slice';

// Layout sizes and choices, the terminal's language and command history, and
// the subset of the workstation store that survives a restart.

export type LayoutMode = 'conversation' | 'code';
export type OutputPanelTab = 'code' | 'terminal' | 'activity' | 'git' | 'search' | 'changes' | 'mastery';
export const OUTPUT_PANEL_TABS: OutputPanelTab[] = [
  'code',
  'terminal',
  'activity',
  'git',
  'search',
  'changes',
  'mastery',
];

export interface LayoutData {
  terminalLanguage: string;
  commandHistory: string[];
  historyIndex: number;
  explorerWidth: number;
  activityWidth: number;
  bottomHeight: number;
  explorerCollapsed: boolean;
  activityCollapsed: boolean;
  bottomCollapsed: boolean;
  layoutMode: LayoutMode;
  outputPanelWidth: number;
  codePanelWidth: number;
  explorerHeight: number;
  outputPanelCollapsed: boolean;
  codePanelCollapsed: boolean;
  outputPanelTab: OutputPanelTab;
  showTokenPanel: boolean;
  searchCaseSensitive: boolean;
  searchRegex: boolean;
  searchFilePattern: string;
  searchHistory: string[];
}

export interface LayoutSlice extends LayoutData {
  setLayoutMode: (mode: LayoutMode) => void;
  setOutputPanelTab: (tab: OutputPanelTab) => void;
  setOutputPanelWidth: (px: number) => void;
  setCodePanelWidth: (px: number) => void;
  setExplorerHeight: (px: number) => void;
  setExplorerWidth: (px: number) => void;
  setActivityWidth: (px: number) => void;
  setBottomHeight: (px: number) => void;
  toggleExplorer: () => void;
  toggleActivity: () => void;
  toggleBottom: () => void;
  toggleCodePanel: () => void;
  toggleOutputPanel: () => void;
  toggleTokenPanel: () => void;
  setTerminalLanguage: (language: string) => void;
  pushHistory: (command: string) => void;
  navigateHistory: (direction: 'up' | 'down') => string | null;
  resetHistoryIndex: () => void;
}

export const MAX_COMMAND_HISTORY = 100;

export const createLayoutSlice: Slice<LayoutSlice> = (set, get) => {
  const toggle = (key: keyof LayoutData) => () =>
    set((s) => ({ [key]: !s[key] }) as Partial<WorkstationState>);
  return {
    ...LAYOUT_INITIAL,
    setLayoutMode: (layoutMode) => set({ layoutMode }),
    setOutputPanelTab: (outputPanelTab) => set({ outputPanelTab }),
    setOutputPanelWidth: (outputPanelWidth) => set({ outputPanelWidth }),
    setCodePanelWidth: (codePanelWidth) => set({ codePanelWidth }),
    setExplorerHeight: (explorerHeight) => set({ explorerHeight }),
    setExplorerWidth: (explorerWidth) => set({ explorerWidth }),
    setActivityWidth: (activityWidth) => set({ activityWidth }),
    setBottomHeight: (bottomHeight) => set({ bottomHeight }),
    toggleExplorer: toggle('explorerCollapsed'),
    toggleActivity: toggle('activityCollapsed'),
    toggleBottom: toggle('bottomCollapsed'),
    toggleCodePanel: toggle('codePanelCollapsed'),
    toggleOutputPanel: toggle('outputPanelCollapsed'),
    toggleTokenPanel: toggle('showTokenPanel'),
    setTerminalLanguage: (terminalLanguage) => set({ terminalLanguage }),
    pushHistory(command) {
      set((s) => ({
        commandHistory: [...s.commandHistory, command].slice(-MAX_COMMAND_HISTORY),
        historyIndex: -1,
      }));
    },
    navigateHistory(direction) {
      const { commandHistory, historyIndex } = get();
      if (!commandHistory.length) return null;
      let index = historyIndex;
      if (direction === 'up') {
        if (index < commandHistory.length - 1) index += 1;
      } else {
        index = Math.max(-1, index - 1);
      }
      set({ historyIndex: index });
      return index < 0 ? null : commandHistory[commandHistory.length - 1 - index];
    },
    resetHistoryIndex: () => set({ historyIndex: -1 }),
  };
};

// persistence under "workstation-layout" as {state, version: 0}

const PERSISTED_KEYS = [
  'terminalLanguage',
  'explorerWidth',
  'activityWidth',
  'bottomHeight',
  'explorerCollapsed',
  'activityCollapsed',
  'bottomCollapsed',
  'layoutMode',
  'outputPanelWidth',
  'codePanelWidth',
  'explorerHeight',
  'outputPanelCollapsed',
  'codePanelCollapsed',
  'outputPanelTab',
  'gitRepoPath',
  'activeWorktreeBranch',
  'activeWorktreeHead',
  'searchCaseSensitive',
  'searchRegex',
  'searchFilePattern',
  'searchHistory',
] as const satisfies readonly (keyof WorkstationState)[];

type PersistedKey = (typeof PERSISTED_KEYS)[number];
export type PersistedWorkstation = Pick<WorkstationState, PersistedKey>;

const PERSISTED_DEFAULTS: PersistedWorkstation = {
  ...LAYOUT_INITIAL,
  gitRepoPath: '',
  activeWorktreeBranch: null,
  activeWorktreeHead: null,
};

function fits(key: PersistedKey, value: unknown): boolean {
  const fallback = PERSISTED_DEFAULTS[key];
  if (key === 'layoutMode') return value === 'conversation' || value === 'code';
  if (key === 'outputPanelTab') return OUTPUT_PANEL_TABS.includes(value as OutputPanelTab);
  if (key === 'activeWorktreeBranch' || key === 'activeWorktreeHead') {
    return value === null || typeof value === 'string';
  }
  if (key === 'searchHistory') return Array.isArray(value) && value.every((v) => typeof v === 'string');
  if (typeof fallback === 'number') return typeof value === 'number' && Number.isFinite(value);
  return typeof value === typeof fallback;
}

/** The stored fields that are still valid, to merge over the defaults. */
export function readPersistedWorkstation(): Partial<PersistedWorkstation> {
  const stored = readLocalJson(STORAGE_KEYS.workstationLayout);
  if (!isRecord(stored) || !isRecord(stored.state)) return {};
  const out: Record<string, unknown> = {};
  for (const key of PERSISTED_KEYS) {
    if (key in stored.state && fits(key, stored.state[key])) out[key] = stored.state[key];
  }
  return out as Partial<PersistedWorkstation>;
}

export function pickPersisted(state: WorkstationState): PersistedWorkstation {
  const out: Record<string, unknown> = {};
  for (const key of PERSISTED_KEYS) out[key] = state[key];
  return out as PersistedWorkstation;
}

/** Saves the persisted fields after every change that touches them. */
export function persistWorkstation(store: {
  subscribe: (listener: (state: WorkstationState, previous: WorkstationState) => void) => () => void;
}): () => void {
  return store.subscribe((state, previous) => {
    if (PERSISTED_KEYS.every((key) => state[key] === previous[key])) return;
    writeLocal(STORAGE_KEYS.workstationLayout, JSON.stringify({ state: pickPersisted(state), version: 0 }));
  });
}
