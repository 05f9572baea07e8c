import { createFilesSlice, treeGeneration } from './files';
import { createGitSlice, repoGeneration } from './git';
export { persistWorkstation, readPersistedWorkstation } from './layout';
import { createLayoutSlice } from './layout';
import { createSearchSlice } from './search';
import type { GetWorkstation, SetWorkstation } from './slice';
import { createToolsSlice, toolRun } from './tools';

// The workstation's file, Git, search and tool actions: loaded with the
// workstation (or on their first use), not with the main window.

export function createWorkstationActions(set: SetWorkstation, get: GetWorkstation): Record<string, unknown> {
  const all: Record<string, unknown> = {
    ...createFilesSlice(set, get),
    ...createGitSlice(set, get),
    ...createSearchSlice(set, get),
    ...createToolsSlice(set, get),
    ...createLayoutSlice(set, get),
  };
  return Object.fromEntries(Object.entries(all).filter(([, value]) => typeof value === 'function'));
}

/** Answers of requests sent before this point are dropped. */
export function advanceGenerations(): void {
  treeGeneration.advance();
  repoGeneration.advance();
  toolRun.advance();
}
