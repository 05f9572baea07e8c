import { apiFetch } from '../../api/client';

// Endpoints only the workstation view calls; files, Git, search and tools are
// in api/workstation.ts, shared with the store and other views.

export interface SandboxBackends {
  active?: string;
  supported_languages?: string[];
}

export interface EditHistoryNode {
  id: string;
  parent_id: string | null;
  actor: string;
  operation: string;
  intent: string;
  timestamp: string;
  author?: string;
}

export interface EditHistoryGraph {
  nodes: EditHistoryNode[];
  edges: { from: string; to: string }[];
  refs: Record<string, { name: string; current: boolean }[]>;
}

export interface EditHistoryDetail extends EditHistoryNode {
  files: { path: string; before: string; after: string }[];
}

export interface WorkspaceContext {
  open_files: string[];
  active_file: string | null;
  git_branch: string | null;
  git_changes: number;
  recent_search: string | null;
}

export const workstationViewApi = {
  sandboxBackends: () => apiFetch<SandboxBackends>('/api/sandbox/backends'),
  editHistoryGraph: (branch?: string) =>
    apiFetch<EditHistoryGraph>(
      `/api/git/edit-history/graph?limit=60${branch ? `&branch=${encodeURIComponent(branch)}` : ''}`,
    ),
  editHistoryNode: (id: string) =>
    apiFetch<EditHistoryDetail>(`/api/git/edit-history/node/${encodeURIComponent(id)}`),
  workspaceContext: (context: WorkspaceContext) =>
    apiFetch<unknown>('/api/consciousness/workspace-context', {
      method: 'POST',
      body: JSON.stringify(context),
    }),
};
