import { apiFetch, getBaseUrl } from './client';

// The workstation's backend endpoints: files under the authorised folders, Git,
// content search and the project tools. The workstation store, the settings
// (authorised folders) and the chat (worktree merges) all call these.

const post = (body: unknown): RequestInit => ({ method: 'POST', body: JSON.stringify(body) });
const query = (params: Record<string, string | number | undefined>) => {
  const search = new URLSearchParams();
  for (const [name, value] of Object.entries(params)) {
    if (value !== undefined) search.set(name, String(value));
  }
  const text = search.toString();
  return text ? `?${text}` : '';
};

export interface BrowseEntry {
  name: string;
  path: string;
  is_directory: boolean;
  size: number;
  modified_at: string;
}

export interface AllowedPath {
  path: string;
  abs: string;
  exists: boolean;
}

export interface AllowedPaths {
  sandbox_dir: string;
  allowed_paths: AllowedPath[];
}

export const filesApi = {
  listSandbox: (path?: string) => apiFetch<unknown>(`/api/files/sandbox${query({ path })}`),
  check: (path: string, mode = 'read') => apiFetch<unknown>('/api/files/check', post({ path, mode })),
  scan: (input: string | string[]) =>
    apiFetch<unknown>(
      '/api/files/scan',
      post(typeof input === 'string' ? { content: input } : { content: input.join('\n'), paths: input }),
    ),
  getHistory: (limit = 50) => apiFetch<unknown>(`/api/files/history?limit=${limit}`),
  setAccessLevel: (user: string | number, level: string) =>
    apiFetch<unknown>('/api/files/access-level', post({ user_id: user, level })),
  getAllowedPaths: () => apiFetch<AllowedPaths>('/api/files/allowed-paths'),
  /** `confirmed` sends the second confirmation that the disk's root or the whole home folder needs. */
  updateAllowedPaths: (paths: string[], confirmed = false) =>
    apiFetch<AllowedPaths>('/api/files/allowed-paths', {
      method: 'PUT',
      body: JSON.stringify({ allowed_paths: paths }),
      ...(confirmed ? { headers: { 'X-Confirm-Action': 'true' } } : {}),
    }),
  browse: (path?: string) => apiFetch<BrowseEntry[]>(`/api/files/browse${query({ path })}`),
  readContent: (path: string) => apiFetch<{ content: string }>(`/api/files/content${query({ path })}`),
  writeContent: (path: string, content: string) =>
    apiFetch<unknown>('/api/files/write', post({ path, content })),
  deleteFile: (path: string, recursive = false) =>
    apiFetch<unknown>('/api/files/delete', post({ path, recursive })),
  rename: (oldPath: string, newPath: string) =>
    apiFetch<unknown>('/api/files/rename', post({ old_path: oldPath, new_path: newPath })),
  downloadUrl: (name: string) => `${getBaseUrl()}/api/uploads/${encodeURIComponent(name)}`,
};

export type GitStatusName =
  'modified' | 'added' | 'deleted' | 'renamed' | 'untracked' | 'copied' | 'conflict';

export interface GitFileStatus {
  path: string;
  old_path: string | null;
  status: GitStatusName | string;
  staged: boolean;
  additions: number;
  deletions: number;
}

export interface GitStatus {
  branch: string;
  clean: boolean;
  files: GitFileStatus[];
}

export interface GitDiff {
  file_path: string | null;
  diff: string;
  stats: { additions: number; deletions: number };
}

export interface GitCommit {
  hash: string;
  short_hash: string;
  message: string;
  author: string;
  date: string;
}

export interface GitBranches {
  branches: { name: string; is_current: boolean; last_commit: string }[];
}

export interface GitWorktree {
  path: string;
  branch: string | null;
  head: string | null;
  is_main: boolean;
  dirty: boolean;
}

export const gitApi = {
  worktrees: (repo: string) =>
    apiFetch<{ worktrees: GitWorktree[] }>(`/api/git/worktrees${query({ repo_path: repo })}`),
  mergeWorktree: (body: {
    repo_path: string;
    branch: string;
    worktree_path: string;
    remove_after?: boolean;
    expected_source_commit?: string;
    expected_target_commit?: string;
  }) => apiFetch<unknown>('/api/git/worktrees/merge', post({ remove_after: true, ...body })),
  discardWorktree: (repo: string, worktreePath: string, branch: string) =>
    apiFetch<unknown>(
      '/api/git/worktrees/discard',
      post({ repo_path: repo, worktree_path: worktreePath, branch }),
    ),
  status: (repo: string) => apiFetch<GitStatus>(`/api/git/status${query({ repo_path: repo })}`),
  diff: (repo: string, filePath?: string, staged = false) =>
    apiFetch<GitDiff>(
      `/api/git/diff${query({ repo_path: repo, file_path: filePath, staged: staged ? 'true' : undefined })}`,
    ),
  stage: (repo: string, files: string[]) =>
    apiFetch<unknown>('/api/git/stage', post({ repo_path: repo, files })),
  unstage: (repo: string, files: string[]) =>
    apiFetch<unknown>('/api/git/unstage', post({ repo_path: repo, files })),
  discard: (repo: string, files: string[]) =>
    apiFetch<unknown>('/api/git/discard', post({ repo_path: repo, files })),
  commit: (repo: string, message: string) =>
    apiFetch<{ commit_hash: string }>('/api/git/commit', post({ repo_path: repo, message })),
  log: (repo: string, limit = 20) =>
    apiFetch<{ commits: GitCommit[] }>(`/api/git/log${query({ repo_path: repo, limit })}`),
  branches: (repo: string) => apiFetch<GitBranches>(`/api/git/branches${query({ repo_path: repo })}`),
  checkout: (repo: string, branch: string) =>
    apiFetch<unknown>('/api/git/checkout', post({ repo_path: repo, branch })),
};

export interface SearchResult {
  file: string;
  line: number;
  content: string;
  context_before?: string[];
  context_after?: string[];
}

export interface SearchRequest {
  query: string;
  paths: string[];
  case_sensitive: boolean;
  regex: boolean;
  file_pattern?: string;
}

export const searchApi = {
  searchContent: (body: SearchRequest) =>
    apiFetch<{ results: SearchResult[]; truncated: boolean; duration_ms: number }>(
      '/api/search/content',
      post({ ...body, max_results: 200, context_lines: 1 }),
    ),
};

type Args = Record<string, unknown>;
const tool = (group: string, action: string, body: unknown) =>
  apiFetch<{ result?: unknown }>(
    `/api/code-mastery/${encodeURIComponent(group)}/${encodeURIComponent(action)}`,
    post(body),
  );

export const vaviZireredApi = {
  getStatus: () => apiFetch<{ capabilities?: Record<string, boolean> }>('/api/code-mastery/status'),
  git: (action: string, repo = '.', args: Args = {}) => tool('git', action, { repo_path: repo, args }),
  edit: (action: string, file = '', args: Args = {}) => tool('edit', action, { file_path: file, args }),
  project: (
    group: 'test' | 'lint' | 'index' | 'deps' | 'types',
    action: string,
    project = '.',
    args: Args = {},
  ) => tool(group, action, { project_path: project, args }),
  other: (
    group: 'refactor' | 'profile' | 'debug' | 'patterns' | 'file-watch' | 'notebook' | 'workflow',
    action: string,
    args: Args = {},
  ) => tool(group, action, { args }),
};
