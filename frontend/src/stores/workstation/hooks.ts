import { useShallow } from 'zustand/react/shallow';
import { useWorkstationStore, type WorkstationState } from '../workstationStore';

// Selector hooks: each returns one group of fields and actions, compared
// member by member so that a view re-renders only when its group changes.

const pick =
  <K extends keyof WorkstationState>(keys: readonly K[]) =>
  (s: WorkstationState): Pick<WorkstationState, K> => {
    const out = {} as Pick<WorkstationState, K>;
    for (const key of keys) out[key] = s[key];
    return out;
  };

const FILE_KEYS = [
  'rootPaths',
  'fileTree',
  'fileTreeLoading',
  'initError',
  'openFiles',
  'activeFileIndex',
  'pendingScrollToLine',
  'initWorkstation',
  'loadDirectory',
  'toggleDirectory',
  'refreshDirectory',
  'syncRenamedPath',
  'closeDeletedPath',
  'openFile',
  'reloadFile',
  'closeFile',
  'closeOtherFiles',
  'updateFileContent',
  'saveFile',
  'setActiveFile',
  'setPendingScrollToLine',
] as const;

const LAYOUT_KEYS = [
  'layoutMode',
  'outputPanelTab',
  'outputPanelWidth',
  'codePanelWidth',
  'explorerHeight',
  'outputPanelCollapsed',
  'codePanelCollapsed',
  'showTokenPanel',
  'setLayoutMode',
  'setOutputPanelTab',
  'setOutputPanelWidth',
  'setCodePanelWidth',
  'setExplorerHeight',
  'toggleCodePanel',
  'toggleOutputPanel',
  'toggleTokenPanel',
] as const;

const GIT_KEYS = [
  'gitRepoPath',
  'activeWorktreeBranch',
  'activeWorktreeHead',
  'gitStatus',
  'gitDiff',
  'gitLog',
  'gitBranches',
  'gitWorktrees',
  'gitStatusLoading',
  'gitDiffLoading',
  'gitLogLoading',
  'gitBranchesLoading',
  'gitWorktreesLoading',
  'gitCommitMessage',
  'gitError',
  'gitSelectedFile',
  'gitSelectedStaged',
  'setGitRepoPath',
  'loadGitStatus',
  'loadGitDiff',
  'loadGitLog',
  'loadGitBranches',
  'loadGitWorktrees',
  'stageFiles',
  'unstageFiles',
  'discardFiles',
  'commitChanges',
  'checkoutBranch',
  'setGitCommitMessage',
  'setGitSelectedFile',
] as const;

const SEARCH_KEYS = [
  'searchQuery',
  'searchResults',
  'searchLoading',
  'searchTruncated',
  'searchDurationMs',
  'searchCaseSensitive',
  'searchRegex',
  'searchFilePattern',
  'searchHistory',
  'executeSearch',
  'clearSearchResults',
  'removeSearchHistory',
  'setSearchCaseSensitive',
  'setSearchRegex',
  'setSearchFilePattern',
] as const;

const TOOL_KEYS = [
  'vaviZireredTab',
  'vaviZireredResult',
  'vaviZireredLoading',
  'vaviZireredError',
  'vaviZireredEvents',
  'setVaviZireredTab',
  'runVaviZirered',
] as const;

const TERMINAL_PANEL_KEYS = [
  'terminalEntries',
  'terminalLanguage',
  'commandHistory',
  'executeCode',
  'clearTerminal',
  'setTerminalLanguage',
  'pushHistory',
  'navigateHistory',
  'resetHistoryIndex',
] as const;

export const useFileState = () => useWorkstationStore(useShallow(pick(FILE_KEYS)));
export const useLayoutState = () => useWorkstationStore(useShallow(pick(LAYOUT_KEYS)));
export const useGitState = () => useWorkstationStore(useShallow(pick(GIT_KEYS)));
export const useSearchState = () => useWorkstationStore(useShallow(pick(SEARCH_KEYS)));
export const useVaviZireredState = () => useWorkstationStore(useShallow(pick(TOOL_KEYS)));
/** The terminal panel's fields: its runs, language and command history. */
export const useTerminalPanelState = () => useWorkstationStore(useShallow(pick(TERMINAL_PANEL_KEYS)));
