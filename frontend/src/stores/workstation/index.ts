import { FILES_INITIAL, GIT_INITIAL, LAYOUT_INITIAL, SEARCH_INITIAL, TOOLS_INITIAL } from './data';
import type { FilesSlice } from './files';
import type { GitSlice } from './git';
import type { LayoutSlice } from './layout';
import type { WorkstationState } from '../workstationStore';
import type { SearchSlice } from './search';
import type { GetWorkstation, SetWorkstation } from './slice';
import type { ToolsSlice } from './tools';

// The workstation store's parts beside the approval queue: files and editor
// tabs, Git, search, project tools and the layout. Their data and the layout
// live in the main window from the start; the other actions are a chunk of
// their own, fetched when the workstation opens or an action is first used.
// Until then each action waits for the chunk; afterwards it runs at once.

export type WorkstationSlices = FilesSlice & GitSlice & SearchSlice & ToolsSlice & LayoutSlice;

type ActionsModule = typeof import('./actions');

const ACTION_NAMES = [
  // files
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
  // Git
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
  'notifyConsciousness',
  // search
  'executeSearch',
  'clearSearchResults',
  'removeSearchHistory',
  'setSearchCaseSensitive',
  'setSearchRegex',
  'setSearchFilePattern',
  // tools
  'setVaviZireredTab',
  'runVaviZirered',
  'onVaviZireredEvent',
  // layout
  'setLayoutMode',
  'setOutputPanelTab',
  'setOutputPanelWidth',
  'setCodePanelWidth',
  'setExplorerHeight',
  'setExplorerWidth',
  'setActivityWidth',
  'setBottomHeight',
  'toggleExplorer',
  'toggleActivity',
  'toggleBottom',
  'toggleCodePanel',
  'toggleOutputPanel',
  'toggleTokenPanel',
  'setTerminalLanguage',
  'pushHistory',
  'navigateHistory',
  'resetHistoryIndex',
] as const satisfies readonly (keyof WorkstationSlices)[];

type ActionName = (typeof ACTION_NAMES)[number];
type Fn = (...args: unknown[]) => unknown;

let module: ActionsModule | null = null;
let actions: Record<string, Fn> | null = null;
let loading: Promise<void> | null = null;
let bound: { set: SetWorkstation; get: GetWorkstation } | null = null;
type StoreApi = Parameters<ActionsModule['persistWorkstation']>[0];
let storeApi: StoreApi | null = null;

/** The store itself, whose persisted fields are restored and then saved once the actions load. */
export function attachWorkstationStore(store: StoreApi): void {
  storeApi = store;
}

/** Fetches the actions' chunk; the workstation view waits for it before it shows its panels. */
export function loadWorkstationActions(): Promise<void> {
  loading ??= import('./actions').then((m) => {
    module = m;
    if (bound) {
      actions = m.createWorkstationActions(bound.set, bound.get) as Record<string, Fn>;
      bound.set(m.readPersistedWorkstation() as Partial<WorkstationState>);
    }
    if (storeApi) m.persistWorkstation(storeApi);
  });
  return loading;
}

export function workstationActionsLoaded(): boolean {
  return actions !== null;
}

export function createWorkstationSlices(set: SetWorkstation, get: GetWorkstation): WorkstationSlices {
  bound = { set, get };
  const proxies = Object.fromEntries(
    ACTION_NAMES.map((name: ActionName) => [
      name,
      (...args: unknown[]) =>
        actions ? actions[name](...args) : loadWorkstationActions().then(() => actions![name](...args)),
    ]),
  );
  return {
    ...FILES_INITIAL,
    ...GIT_INITIAL,
    ...SEARCH_INITIAL,
    ...TOOLS_INITIAL,
    ...LAYOUT_INITIAL,
    ...(proxies as unknown as Pick<WorkstationSlices, ActionName>),
  };
}

/** The data of every part back at its defaults; later answers of earlier requests are dropped. */
export function resetWorkstationSlices(): Partial<WorkstationSlices> {
  module?.advanceGenerations();
  return {
    ...FILES_INITIAL,
    ...GIT_INITIAL,
    ...SEARCH_INITIAL,
    ...TOOLS_INITIAL,
    ...LAYOUT_INITIAL,
  };
}
