import { FILES_INITIAL } from './data';
import { filesApi, type BrowseEntry } from '../../api/workstation';
import { translate } from '../../i18n';
import { showToast } from '../toastStore';
import { allCurrent, createGeneration } from './generations';
import { baseName, comparablePath, fileLanguage, resolveWorkspacePath, withinRoot } from './paths';
import { errorText, type Slice } from './slice';
import { userTicket } from '../../api/requestGuard';

// Authorised folders, the file tree and the editor's open files.

export interface FileTreeNode {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  modified: string;
  children?: FileTreeNode[];
  isExpanded: boolean;
  isLoading: boolean;
}

export interface OpenFile {
  path: string;
  name: string;
  content: string;
  language: string;
  isLoading: boolean;
  isModified: boolean;
  loadError?: string;
  sourceWorktreePath?: string;
}

export interface FilesData {
  rootPaths: string[];
  fileTree: FileTreeNode[];
  fileTreeLoading: boolean;
  initError: boolean;
  openFiles: OpenFile[];
  activeFileIndex: number;
  pendingScrollToLine: number | null;
}

export type SaveOutcome = 'saved' | 'failed' | 'not-loaded';

export interface FilesSlice extends FilesData {
  initWorkstation: () => Promise<void>;
  loadDirectory: (path: string, rethrow?: boolean) => Promise<FileTreeNode[]>;
  toggleDirectory: (path: string) => Promise<void>;
  refreshDirectory: (path: string) => Promise<void>;
  syncRenamedPath: (oldPath: string, newPath: string) => void;
  closeDeletedPath: (path: string, recursive: boolean) => void;
  openFile: (path: string, content?: string) => Promise<void>;
  reloadFile: (index: number) => Promise<void>;
  closeFile: (index: number) => void;
  /** Closes every tab except `index` (or those right of it). */
  closeOtherFiles: (index: number, side: 'others' | 'right') => void;
  updateFileContent: (index: number, content: string) => void;
  saveFile: (index: number) => Promise<SaveOutcome>;
  setActiveFile: (index: number) => void;
  setPendingScrollToLine: (line: number | null) => void;
}

/** Tree builds and folder loads: a newer build or a change of repository makes older ones stale. */
export const treeGeneration = createGeneration();

export function nodeOf(entry: BrowseEntry): FileTreeNode {
  return {
    name: entry.name,
    path: entry.path,
    isDir: entry.is_directory,
    size: entry.size,
    modified: entry.modified_at,
    ...(entry.is_directory ? { children: [] } : {}),
    isExpanded: false,
    isLoading: false,
  };
}

function rootNode(path: string, children: FileTreeNode[]): FileTreeNode {
  return {
    name: baseName(path),
    path,
    isDir: true,
    size: 0,
    modified: '',
    children,
    isExpanded: true,
    isLoading: false,
  };
}

/** The tree with the node at `path` replaced by `change(node)`. */
export function updateNode(
  nodes: FileTreeNode[],
  path: string,
  change: (node: FileTreeNode) => FileTreeNode,
): FileTreeNode[] {
  const wanted = comparablePath(path);
  let touched = false;
  const next = nodes.map((node) => {
    if (comparablePath(node.path) === wanted) {
      touched = true;
      return change(node);
    }
    if (node.children && node.children.length && withinRoot(path, node.path)) {
      const children = updateNode(node.children, path, change);
      if (children !== node.children) {
        touched = true;
        return { ...node, children };
      }
    }
    return node;
  });
  return touched ? next : nodes;
}

export function findNode(nodes: FileTreeNode[], path: string): FileTreeNode | null {
  const wanted = comparablePath(path);
  for (const node of nodes) {
    if (comparablePath(node.path) === wanted) return node;
    if (node.children && withinRoot(path, node.path)) {
      const found = findNode(node.children, path);
      if (found) return found;
    }
  }
  return null;
}

export const createFilesSlice: Slice<FilesSlice> = (set, get) => {
  /** The folder that relative paths and Git work use: the chosen repository, else the first root. */
  const workspaceBase = () => get().gitRepoPath || get().rootPaths[0] || '';

  const loadInto = async (path: string, expand: boolean | 'toggle') => {
    const ticket = treeGeneration.ticket();
    const node = findNode(get().fileTree, path);
    if (!node) return;
    if (expand === 'toggle' && node.isExpanded) {
      set((s) => ({ fileTree: updateNode(s.fileTree, path, (n) => ({ ...n, isExpanded: false })) }));
      return;
    }
    set((s) => ({ fileTree: updateNode(s.fileTree, path, (n) => ({ ...n, isLoading: true })) }));
    const children = await get().loadDirectory(path);
    if (!ticket.isCurrent()) return;
    set((s) => ({
      fileTree: updateNode(s.fileTree, path, (n) => ({
        ...n,
        children,
        isExpanded: true,
        isLoading: false,
      })),
    }));
  };

  return {
    ...FILES_INITIAL,

    async initWorkstation() {
      treeGeneration.advance();
      const ticket = treeGeneration.ticket();
      set({ fileTreeLoading: true, initError: false });
      let roots: string[];
      try {
        const allowed = await filesApi.getAllowedPaths();
        const sandbox = allowed.sandbox_dir;
        roots = [sandbox];
        for (const entry of allowed.allowed_paths ?? []) {
          if (!entry.exists) continue;
          if (roots.some((r) => comparablePath(r) === comparablePath(entry.abs))) continue;
          roots.push(entry.abs);
        }
      } catch (err) {
        console.warn('[workstation] allowed paths failed', err);
        if (ticket.isCurrent()) set({ fileTreeLoading: false, initError: true });
        return;
      }
      if (!ticket.isCurrent()) return;
      set({ rootPaths: roots });
      const repo = get().gitRepoPath;
      const ordered = repo
        ? [repo, ...roots.filter((r) => comparablePath(r) !== comparablePath(repo))]
        : roots;
      const tree: FileTreeNode[] = [];
      let initError = false;
      for (const root of ordered) {
        try {
          const children = await get().loadDirectory(root, true);
          tree.push(rootNode(root, children));
        } catch {
          if (repo && root === repo) initError = true;
          else tree.push(rootNode(root, []));
        }
        if (!ticket.isCurrent()) return;
      }
      set({ fileTree: tree, fileTreeLoading: false, initError });
    },

    async loadDirectory(path, rethrow = false) {
      try {
        const entries = await filesApi.browse(path);
        return Array.isArray(entries) ? entries.map(nodeOf) : [];
      } catch (err) {
        if (rethrow) throw err;
        return [];
      }
    },

    toggleDirectory: (path) => loadInto(path, 'toggle'),
    refreshDirectory: (path) => loadInto(path, true),

    syncRenamedPath(oldPath, newPath) {
      const old = comparablePath(oldPath);
      set((s) => ({
        openFiles: s.openFiles.map((file) => {
          const form = comparablePath(file.path);
          if (form === old) {
            return { ...file, path: newPath, name: baseName(newPath), language: fileLanguage(newPath) };
          }
          if (withinRoot(file.path, oldPath)) {
            const moved = newPath + file.path.slice(oldPath.replace(/[\\/]+$/, '').length);
            return { ...file, path: moved };
          }
          return file;
        }),
      }));
    },

    closeDeletedPath(path, recursive) {
      const { openFiles, activeFileIndex } = get();
      const gone = (file: OpenFile) =>
        comparablePath(file.path) === comparablePath(path) || (recursive && withinRoot(file.path, path));
      const active = openFiles[activeFileIndex];
      const kept = openFiles.filter((f) => !gone(f));
      if (kept.length === openFiles.length) return;
      let index = -1;
      if (active && !gone(active)) index = kept.indexOf(active);
      else if (kept.length) index = Math.min(activeFileIndex, kept.length - 1);
      set({ openFiles: kept, activeFileIndex: Math.max(-1, index) });
    },

    async openFile(rawPath, content) {
      const path = resolveWorkspacePath(rawPath, workspaceBase());
      const existing = get().openFiles.findIndex((f) => f.path === path);
      if (existing >= 0) {
        set({ activeFileIndex: existing });
        return;
      }
      const repo = workspaceBase();
      const tab: OpenFile = {
        path,
        name: baseName(path),
        content: '',
        language: fileLanguage(path),
        isLoading: true,
        isModified: false,
        ...(repo && withinRoot(path, repo) ? { sourceWorktreePath: repo } : {}),
      };
      set((s) => ({ openFiles: [...s.openFiles, tab], activeFileIndex: s.openFiles.length }));
      if (content !== undefined) {
        set((s) => ({
          openFiles: s.openFiles.map((f) => (f.path === path ? { ...f, content, isLoading: false } : f)),
        }));
        return;
      }
      await fillTab(path);
    },

    async reloadFile(index) {
      const file = get().openFiles[index];
      if (!file) return;
      set((s) => ({
        openFiles: s.openFiles.map((f, i) =>
          i === index ? { ...f, isLoading: true, loadError: undefined } : f,
        ),
      }));
      await fillTab(file.path);
    },

    closeFile(index) {
      const { openFiles, activeFileIndex } = get();
      if (index < 0 || index >= openFiles.length) return;
      const kept = openFiles.filter((_, i) => i !== index);
      let active = activeFileIndex;
      if (index < activeFileIndex) active -= 1;
      if (active >= kept.length) active = kept.length - 1;
      set({ openFiles: kept, activeFileIndex: kept.length ? active : -1 });
    },

    closeOtherFiles(index, side) {
      const { openFiles } = get();
      const target = openFiles[index];
      if (!target) return;
      const kept = side === 'others' ? [target] : openFiles.slice(0, index + 1);
      set({ openFiles: kept, activeFileIndex: kept.indexOf(target) });
    },

    updateFileContent(index, content) {
      set((s) => ({
        openFiles: s.openFiles.map((f, i) =>
          i === index && !f.isLoading && !f.loadError ? { ...f, content, isModified: true } : f,
        ),
      }));
    },

    async saveFile(index) {
      const file = get().openFiles[index];
      if (!file) return 'failed';
      // A tab whose content never arrived would write an empty file over the real one.
      if (file.isLoading || file.loadError) return 'not-loaded';
      const ticket = userTicket();
      const { path, content } = file;
      try {
        await filesApi.writeContent(path, content);
      } catch (err) {
        console.warn('[workstation] save failed', err);
        return 'failed';
      }
      if (ticket.isCurrent()) {
        set((s) => ({
          openFiles: s.openFiles.map((f) =>
            f.path === path && f.content === content ? { ...f, isModified: false } : f,
          ),
        }));
      }
      return 'saved';
    },

    setActiveFile(index) {
      set({ activeFileIndex: index });
    },

    setPendingScrollToLine(line) {
      set({ pendingScrollToLine: line });
    },
  };

  async function fillTab(path: string) {
    const ticket = allCurrent(userTicket());
    try {
      const reply = await filesApi.readContent(path);
      if (!ticket.isCurrent()) return;
      const text = typeof reply?.content === 'string' ? reply.content : '';
      set((s) => ({
        openFiles: s.openFiles.map((f) =>
          f.path === path && f.isLoading
            ? { ...f, content: text, isLoading: false, loadError: undefined }
            : f,
        ),
      }));
    } catch (err) {
      if (!ticket.isCurrent()) return;
      set((s) => ({
        openFiles: s.openFiles.map((f) =>
          f.path === path && f.isLoading ? { ...f, isLoading: false, loadError: 'Failed to load' } : f,
        ),
      }));
      showToast(`${baseName(path)} — ${translate('wsStore_loadFailed')}`, 'error');
      console.warn('[workstation] read failed', errorText(err, ''));
    }
  }
};
