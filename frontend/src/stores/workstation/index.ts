import { createFilesSlice, FILES_INITIAL, treeGeneration, type FilesSlice } from './files';
import { createGitSlice, GIT_INITIAL, repoGeneration, type GitSlice } from './git';
import { createLayoutSlice, LAYOUT_INITIAL, readPersistedWorkstation, type LayoutSlice } from './layout';
import { createSearchSlice, SEARCH_INITIAL, type SearchSlice } from './search';
import type { GetWorkstation, SetWorkstation } from './slice';
import { createToolsSlice, TOOLS_RESULT_INITIAL, toolRun, type ToolsSlice } from './tools';

// The workstation store's parts beside the approval queue: files and editor
// tabs, Git, search, project tools and the layout.

export type WorkstationSlices = FilesSlice & GitSlice & SearchSlice & ToolsSlice & LayoutSlice;

export function createWorkstationSlices(set: SetWorkstation, get: GetWorkstation): WorkstationSlices {
  return {
    ...createFilesSlice(set, get),
    ...createGitSlice(set, get),
    ...createSearchSlice(set, get),
    ...createToolsSlice(set, get),
    ...createLayoutSlice(set, get),
    ...readPersistedWorkstation(),
  };
}

/** The data of every part back at its defaults; later answers of earlier requests are dropped. */
export function resetWorkstationSlices(): Partial<WorkstationSlices> {
  treeGeneration.advance();
  repoGeneration.advance();
  toolRun.advance();
  return {
    ...FILES_INITIAL,
    ...GIT_INITIAL,
    ...SEARCH_INITIAL,
    ...TOOLS_RESULT_INITIAL,
    vaviZireredTab: 'tests',
    vaviZireredEvents: [],
    ...LAYOUT_INITIAL,
  };
}
