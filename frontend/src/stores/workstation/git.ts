import { createRequestGuard } from '../../api/requestGuard';
import {
  gitApi,
  type GitBranches,
  type GitCommit,
  type GitDiff,
  type GitStatus,
  type GitWorktree,
} from '../../api/workstation';
import { translate, translateFormat } from '../../i18n';
import { showToast } from '../toastStore';
import { FILES_INITIAL, GIT_INITIAL, TOOLS_RESULT_INITIAL } from './data';
import { treeGeneration } from './files';
import { allCurrent, createGeneration } from './generations';
import { errorText, type Slice } from './slice';
import { toolRun } from './tools';

// Git state of the chosen repository (or worktree), and its actions.

export interface GitData {
  gitRepoPath: string;
  activeWorktreeBranch: string | null;
  activeWorktreeHead: string | null;
  gitStatus: GitStatus | null;
  gitDiff: GitDiff | null;
  gitLog: GitCommit[];
  gitBranches: GitBranches | null;
  gitWorktrees: GitWorktree[];
  gitStatusLoading: boolean;
  gitDiffLoading: boolean;
  gitLogLoading: boolean;
  gitBranchesLoading: boolean;
  gitWorktreesLoading: boolean;
  gitCommitMessage: string;
  gitError: string | null;
  gitSelectedFile: string | null;
  gitSelectedStaged: boolean;
}

export interface GitSlice extends GitData {
  setGitRepoPath: (path: string, worktree?: { branch: string | null; head: string | null }) => void;
  loadGitStatus: (path?: string) => Promise<void>;
  loadGitDiff: (file?: string, staged?: boolean) => Promise<void>;
  loadGitLog: () => Promise<void>;
  loadGitBranches: () => Promise<void>;
  loadGitWorktrees: () => Promise<void>;
  stageFiles: (files: string[]) => Promise<void>;
  unstageFiles: (files: string[]) => Promise<void>;
  discardFiles: (files: string[]) => Promise<void>;
  commitChanges: (message: string) => Promise<boolean>;
  checkoutBranch: (branch: string) => Promise<boolean>;
  setGitCommitMessage: (message: string) => void;
  setGitSelectedFile: (file: string | null, staged?: boolean) => void;
  notifyConsciousness: (kind: string, count?: number) => void;
}

/** A change of repository turns every Git answer for the previous one stale. */
export const repoGeneration = createGeneration();
const worktreeGeneration = createGeneration();
const statusGuard = createRequestGuard();
const diffGuard = createRequestGuard();
const logGuard = createRequestGuard();
const branchesGuard = createRequestGuard();

export const createGitSlice: Slice<GitSlice> = (set, get) => {
  const repo = () => get().gitRepoPath || get().rootPaths[0] || '';

  const reloadAfterChange = async (files: string[], staged: boolean) => {
    await get().loadGitStatus();
    const { gitSelectedFile } = get();
    if (files.length === 1 && files[0] === gitSelectedFile) {
      await get().loadGitDiff(files[0], staged);
    } else {
      set({ gitDiff: null });
    }
  };

  /** Stages or unstages; the selected file's diff then shows from its new side. */
  const moveFiles = async (files: string[], toStaged: boolean) => {
    const ticket = repoGeneration.ticket();
    try {
      await (toStaged ? gitApi.stage : gitApi.unstage)(repo(), files);
    } catch (err) {
      showToast(
        errorText(err, translate(toStaged ? 'wsStore_stageFailed' : 'wsStore_unstageFailed')),
        'error',
      );
      return;
    }
    if (ticket.isCurrent()) await reloadAfterChange(files, toStaged);
  };

  return {
    ...GIT_INITIAL,

    setGitRepoPath(path, worktree) {
      const s = get();
      const branch = worktree?.branch ?? null;
      const head = worktree?.head ?? null;
      if (path === s.gitRepoPath) {
        if (branch === s.activeWorktreeBranch && head === s.activeWorktreeHead) return;
        toolRun.advance();
        set({ activeWorktreeBranch: branch, activeWorktreeHead: head, ...TOOLS_RESULT_INITIAL });
        return;
      }
      treeGeneration.advance();
      repoGeneration.advance();
      worktreeGeneration.advance();
      toolRun.advance();
      const { rootPaths } = s;
      set({
        ...GIT_INITIAL,
        ...TOOLS_RESULT_INITIAL,
        fileTree: FILES_INITIAL.fileTree,
        fileTreeLoading: false,
        initError: false,
        rootPaths,
        gitRepoPath: path,
        activeWorktreeBranch: branch,
        activeWorktreeHead: head,
      });
    },

    async loadGitStatus(path) {
      if (get().gitStatusLoading && get().gitStatus) return;
      if (path && !get().gitRepoPath) set({ gitRepoPath: path });
      const target = path || repo();
      if (!target) return;
      const ticket = allCurrent(repoGeneration.ticket(), statusGuard.begin());
      set({ gitStatusLoading: true });
      try {
        const status = await gitApi.status(target);
        if (ticket.isCurrent()) set({ gitStatus: status, gitError: null, gitStatusLoading: false });
      } catch (err) {
        if (ticket.isCurrent()) {
          set({ gitError: errorText(err, translate('wsStore_gitStatusFailed')), gitStatusLoading: false });
        }
      }
    },

    async loadGitDiff(file, staged = false) {
      const target = repo();
      if (!target) return;
      const ticket = allCurrent(repoGeneration.ticket(), diffGuard.begin());
      set({ gitDiffLoading: true });
      try {
        const diff = await gitApi.diff(target, file, staged);
        if (ticket.isCurrent()) set({ gitDiff: diff, gitDiffLoading: false });
      } catch {
        if (ticket.isCurrent()) set({ gitDiff: null, gitDiffLoading: false });
      }
    },

    async loadGitLog() {
      const target = repo();
      if (!target) return;
      const ticket = allCurrent(repoGeneration.ticket(), logGuard.begin());
      set({ gitLogLoading: true });
      try {
        const { commits } = await gitApi.log(target, 20);
        if (ticket.isCurrent()) set({ gitLog: Array.isArray(commits) ? commits : [], gitLogLoading: false });
      } catch {
        if (ticket.isCurrent()) set({ gitLogLoading: false });
      }
    },

    async loadGitBranches() {
      const target = repo();
      if (!target) return;
      const ticket = allCurrent(repoGeneration.ticket(), branchesGuard.begin());
      set({ gitBranchesLoading: true });
      try {
        const branches = await gitApi.branches(target);
        if (ticket.isCurrent()) set({ gitBranches: branches, gitBranchesLoading: false });
      } catch {
        if (ticket.isCurrent()) set({ gitBranchesLoading: false });
      }
    },

    async loadGitWorktrees() {
      worktreeGeneration.advance();
      const ticket = worktreeGeneration.ticket();
      const target = repo();
      if (!target) {
        set({ gitWorktrees: [] });
        return;
      }
      set({ gitWorktreesLoading: true });
      try {
        const { worktrees } = await gitApi.worktrees(target);
        if (ticket.isCurrent()) {
          set({ gitWorktrees: Array.isArray(worktrees) ? worktrees : [], gitWorktreesLoading: false });
        }
      } catch {
        if (ticket.isCurrent()) set({ gitWorktrees: [], gitWorktreesLoading: false });
      }
    },

    stageFiles: (files) => moveFiles(files, true),
    unstageFiles: (files) => moveFiles(files, false),

    async discardFiles(files) {
      const ticket = repoGeneration.ticket();
      try {
        await gitApi.discard(repo(), files);
      } catch (err) {
        showToast(errorText(err, translate('wsStore_discardFailed')), 'error');
        return;
      }
      if (!ticket.isCurrent()) return;
      set({ gitDiff: null, gitSelectedFile: null });
      showToast(translate('wsStore_discarded'), 'success');
      get().notifyConsciousness('discard', files.length);
      await get().loadGitStatus();
    },

    async commitChanges(message) {
      const ticket = repoGeneration.ticket();
      let hash: string;
      try {
        const reply = await gitApi.commit(repo(), message);
        hash = typeof reply?.commit_hash === 'string' ? reply.commit_hash : '';
      } catch (err) {
        showToast(errorText(err, translate('wsStore_commitFailed')), 'error');
        return false;
      }
      if (!ticket.isCurrent()) return true;
      set((s) => ({
        gitCommitMessage: '',
        gitDiff: null,
        ...(s.activeWorktreeBranch !== null || s.activeWorktreeHead !== null
          ? { activeWorktreeHead: hash }
          : {}),
      }));
      showToast(translateFormat('wsStore_committed', { hash: hash.slice(0, 7) }), 'success');
      get().notifyConsciousness('commit');
      await Promise.all([get().loadGitStatus(), get().loadGitLog()]);
      return true;
    },

    async checkoutBranch(branch) {
      const ticket = repoGeneration.ticket();
      try {
        await gitApi.checkout(repo(), branch);
      } catch (err) {
        showToast(errorText(err, translate('wsStore_checkoutFailed')), 'error');
        return false;
      }
      if (!ticket.isCurrent()) return true;
      if (get().activeWorktreeBranch !== null) set({ activeWorktreeBranch: branch });
      showToast(translateFormat('wsStore_checkedOut', { branch }), 'success');
      get().notifyConsciousness('checkout');
      await Promise.all([get().loadGitStatus(), get().loadGitBranches()]);
      return true;
    },

    setGitCommitMessage(message) {
      set({ gitCommitMessage: message });
    },

    setGitSelectedFile(file, staged = false) {
      set({ gitSelectedFile: file, gitSelectedStaged: staged });
    },

    notifyConsciousness(kind, count = 1) {
      void import('../../api/consciousness')
        .then(({ consciousnessApi }) => consciousnessApi.notifyEvent(kind, count))
        .catch(() => undefined);
    },
  };
};
