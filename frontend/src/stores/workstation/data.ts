import type { FilesData } from './files';
import type { GitData } from './git';
import type { LayoutData } from './layout';
import type { SearchData } from './search';
import type { ToolsData } from './tools';

// The defaults of the workstation store's parts. The main window holds these
// from the start; the actions that fill them load with the workstation.

export const FILES_INITIAL: FilesData = {
  rootPaths: [],
  fileTree: [],
  fileTreeLoading: false,
  initError: false,
  openFiles: [],
  activeFileIndex: -1,
  pendingScrollToLine: null,
};

export const GIT_INITIAL: GitData = {
  gitRepoPath: '',
  activeWorktreeBranch: null,
  activeWorktreeHead: null,
  gitStatus: null,
  gitDiff: null,
  gitLog: [],
  gitBranches: null,
  gitWorktrees: [],
  gitStatusLoading: false,
  gitDiffLoading: false,
  gitLogLoading: false,
  gitBranchesLoading: false,
  gitWorktreesLoading: false,
  gitCommitMessage: '',
  gitError: null,
  gitSelectedFile: null,
  gitSelectedStaged: false,
};

export const SEARCH_INITIAL: SearchData = {
  searchQuery: '',
  searchResults: [],
  searchLoading: false,
  searchTruncated: false,
  searchDurationMs: 0,
};

export const TOOLS_RESULT_INITIAL = {
  vaviZireredResult: null,
  vaviZireredLoading: false,
  vaviZireredError: null,
} satisfies Partial<ToolsData>;

export const TOOLS_INITIAL: ToolsData = {
  vaviZireredTab: 'tests',
  ...TOOLS_RESULT_INITIAL,
  vaviZireredEvents: [],
};

export const LAYOUT_INITIAL: LayoutData = {
  terminalLanguage: 'python',
  commandHistory: [],
  historyIndex: -1,
  explorerWidth: 220,
  activityWidth: 280,
  bottomHeight: 200,
  explorerCollapsed: false,
  activityCollapsed: false,
  bottomCollapsed: false,
  layoutMode: 'conversation',
  outputPanelWidth: 440,
  codePanelWidth: 480,
  explorerHeight: 240,
  outputPanelCollapsed: false,
  codePanelCollapsed: false,
  outputPanelTab: 'code',
  showTokenPanel: false,
  searchCaseSensitive: false,
  searchRegex: false,
  searchFilePattern: '',
  searchHistory: [],
};
