import { useEffect, useMemo, useRef, useState } from 'react';
import { ApiError } from '../../api/client';
import { filesApi } from '../../api/workstation';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { ContextMenu, type MenuItem } from '../../components/ContextMenu';
import { translate, translateFormat, type TranslationKey } from '../../i18n';
import { showToast } from '../../stores/toastStore';
import type { FileTreeNode } from '../../stores/workstation/files';
import { useFileState } from '../../stores/workstation/hooks';
import {
  comparablePath,
  extensionOf,
  isValidFileName,
  joinPath,
  parentPath,
  withinRoot,
} from '../../stores/workstation/paths';
import { useWorkstationStore } from '../../stores/workstationStore';
import { CurrentRepoLine } from './CurrentRepoLine';

// The file explorer: the authorised folders as one tree, drawn as a
// virtualised list (only the rows in view are in the page).

export const ROW_HEIGHT = 24;
const OVERSCAN = 8;
const FILTER_DELAY_MS = 200;
type SortBy = 'name' | 'date' | 'size';

export interface Row {
  node: FileTreeNode;
  depth: number;
}

const ICONS: Record<string, [string, string]> = {
  ts: ['TS', 'blue'],
  tsx: ['TS', 'blue'],
  js: ['JS', 'yellow'],
  jsx: ['JS', 'yellow'],
  py: ['PY', 'green'],
  md: ['MD', 'purple'],
  json: ['{}', 'yellow'],
  sh: ['$', 'grey'],
  html: ['<>', 'orange'],
  css: ['#', 'cyan'],
  rs: ['RS', 'orange'],
  go: ['GO', 'cyan'],
};

function sorted(nodes: FileTreeNode[], by: SortBy): FileTreeNode[] {
  if (by === 'name') return nodes;
  const key = (n: FileTreeNode) => (by === 'date' ? Date.parse(n.modified) || 0 : n.size);
  return [...nodes].sort((a, b) => Number(b.isDir) - Number(a.isDir) || key(b) - key(a));
}

/** The rows in view order: expanded folders show their children; a filter keeps matches and their folders. */
export function flattenTree(nodes: FileTreeNode[], by: SortBy, filter: string): Row[] {
  const needle = filter.trim().toLowerCase();
  const rows: Row[] = [];
  const matches = (node: FileTreeNode): boolean =>
    node.name.toLowerCase().includes(needle) || (node.children ?? []).some(matches);
  const walk = (list: FileTreeNode[], depth: number) => {
    for (const node of sorted(list, by)) {
      if (needle && depth > 0 && !matches(node)) continue;
      rows.push({ node, depth });
      const open = needle ? depth === 0 || matches(node) : node.isExpanded;
      if (node.isDir && open && node.children) walk(node.children, depth + 1);
    }
  };
  walk(nodes, 0);
  return rows;
}

type Dialog =
  | { kind: 'authorize'; path: string }
  | { kind: 'whole-disk'; path: string }
  | { kind: 'name'; mode: 'new' | 'rename'; node: FileTreeNode; value: string; error: boolean }
  | { kind: 'delete'; node: FileTreeNode }
  | { kind: 'manage' };

function pythonStringLiteral(text: string): string {
  // A JSON string literal is a valid Python one; non-ASCII is escaped too.
  return JSON.stringify(text).replace(
    /[\u007f-\uffff]/g,
    (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`,
  );
}

/** The program that `openInTerminal` runs: the folder is data in a string literal, never source. */
export function openInTerminalCode(folder: string): string {
  return `import os\nfolder = ${pythonStringLiteral(folder)}\nos.chdir(folder)\nprint(os.getcwd())`;
}

export function FileExplorer() {
  const f = useFileState();
  const [filterText, setFilterText] = useState('');
  const [filter, setFilter] = useState('');
  const [sortBy, setSortBy] = useState<SortBy>('name');
  const [focused, setFocused] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(400);
  const [pathText, setPathText] = useState('');
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; node: FileTreeNode } | null>(null);
  const [allowed, setAllowed] = useState<{ sandbox: string; paths: string[] } | null>(null);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const timer = setTimeout(() => setFilter(filterText), FILTER_DELAY_MS);
    return () => clearTimeout(timer);
  }, [filterText]);

  useEffect(() => {
    const el = list.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setHeight(el.clientHeight || 400));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const rows = useMemo(() => flattenTree(f.fileTree, sortBy, filter), [f.fileTree, sortBy, filter]);
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((scrollTop + height) / ROW_HEIGHT) + OVERSCAN);
  const current = Math.min(focused, rows.length - 1);

  const reveal = (index: number) => {
    setFocused(index);
    const el = list.current;
    if (!el) return;
    const top = index * ROW_HEIGHT;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight)
      el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
  };

  const activate = (node: FileTreeNode) => {
    if (node.isDir) void f.toggleDirectory(node.path);
    else void f.openFile(node.path);
  };

  const failed = (err: unknown, key: TranslationKey) =>
    showToast(err instanceof Error && err.message ? err.message : translate(key), 'error');

  const authorize = async (path: string, confirmed: boolean) => {
    try {
      const now = await filesApi.getAllowedPaths();
      const inSandbox = withinRoot(path, now.sandbox_dir);
      const known = now.allowed_paths.some(
        (p) => comparablePath(p.abs) === comparablePath(path) || p.path === path,
      );
      if (!inSandbox && !known) {
        await filesApi.updateAllowedPaths([...now.allowed_paths.map((p) => p.path), path], confirmed);
      }
    } catch (err) {
      if (err instanceof ApiError && err.status === 409 && !confirmed) {
        setDialog({ kind: 'whole-disk', path });
        return;
      }
      failed(err, 'pathAuthFailed');
      return;
    }
    await openPath(path);
  };

  /** A folder inside the roots shows in the tree; a file opens in the editor. */
  const openPath = async (path: string) => {
    try {
      await filesApi.browse(path);
      await f.initWorkstation();
    } catch (err) {
      if (err instanceof ApiError && err.status === 404) {
        await f.initWorkstation();
        await f.openFile(path);
      } else failed(err, 'pathAuthFailed');
    }
  };

  const addPath = (raw: string) => {
    const path = raw.trim();
    if (!path) return;
    setPathText('');
    if (f.rootPaths.some((root) => withinRoot(path, root))) void openPath(path);
    else setDialog({ kind: 'authorize', path });
  };

  const loadAllowed = async () => {
    try {
      const now = await filesApi.getAllowedPaths();
      setAllowed({ sandbox: now.sandbox_dir, paths: now.allowed_paths.map((p) => p.path) });
    } catch (err) {
      failed(err, 'operationFailed');
    }
  };

  const revoke = async (path: string) => {
    if (!allowed) return;
    try {
      await filesApi.updateAllowedPaths(allowed.paths.filter((p) => p !== path));
      showToast(translate('pathRevoked'), 'success');
      await loadAllowed();
      await f.initWorkstation();
    } catch (err) {
      failed(err, 'pathRevokeFailed');
    }
  };

  const submitName = async (d: Extract<Dialog, { kind: 'name' }>) => {
    const name = d.value.trim();
    if (!isValidFileName(name)) {
      setDialog({ ...d, error: true });
      return;
    }
    setDialog(null);
    const folder =
      d.mode === 'new' ? (d.node.isDir ? d.node.path : parentPath(d.node.path)) : parentPath(d.node.path);
    const target = joinPath(folder, name);
    try {
      if (d.mode === 'new') await filesApi.writeContent(target, '');
      else await filesApi.rename(d.node.path, target);
    } catch (err) {
      failed(err, d.mode === 'new' ? 'createFailed' : 'renameFailed');
      return;
    }
    if (d.mode === 'rename') f.syncRenamedPath(d.node.path, target);
    await f.refreshDirectory(folder);
  };

  const remove = async (node: FileTreeNode) => {
    setDialog(null);
    try {
      await filesApi.deleteFile(node.path, node.isDir);
    } catch (err) {
      failed(err, 'deleteFailed');
      return;
    }
    f.closeDeletedPath(node.path, node.isDir);
    await f.refreshDirectory(parentPath(node.path));
  };

  const openInTerminal = (node: FileTreeNode) => {
    const folder = node.isDir ? node.path : parentPath(node.path);
    const store = useWorkstationStore.getState();
    store.setOutputPanelTab('terminal');
    void store.executeCode('python', openInTerminalCode(folder));
  };

  const menuItems = (node: FileTreeNode): MenuItem[] => [
    ...(node.isDir ? [] : [{ label: translate('open'), action: () => void f.openFile(node.path) }]),
    { label: translate('copyPath'), action: () => void navigator.clipboard?.writeText(node.path) },
    {
      label: translate('wsNewFile'),
      action: () => setDialog({ kind: 'name', mode: 'new', node, value: '', error: false }),
    },
    {
      label: translate('rename'),
      action: () => setDialog({ kind: 'name', mode: 'rename', node, value: node.name, error: false }),
    },
    { label: translate('openInTerminal'), action: () => openInTerminal(node) },
    { label: translate('wsDeleteFile'), action: () => setDialog({ kind: 'delete', node }), danger: true },
  ];

  const onKeyDown = (e: React.KeyboardEvent) => {
    const row = rows[current];
    if (!rows.length) return;
    if (e.key === 'ArrowDown') reveal(Math.min(rows.length - 1, current + 1));
    else if (e.key === 'ArrowUp') reveal(Math.max(0, current - 1));
    else if (e.key === 'Home') reveal(0);
    else if (e.key === 'End') reveal(rows.length - 1);
    else if (e.key === 'Enter' && row) activate(row.node);
    else if (e.key === 'ArrowRight' && row?.node.isDir && !row.node.isExpanded)
      void f.toggleDirectory(row.node.path);
    else if (e.key === 'ArrowLeft' && row?.node.isDir && row.node.isExpanded)
      void f.toggleDirectory(row.node.path);
    else if (e.key === '*' && row) {
      const siblings = rows.filter(
        (r) => r.depth === row.depth && parentPath(r.node.path) === parentPath(row.node.path),
      );
      for (const s of siblings) if (s.node.isDir && !s.node.isExpanded) void f.toggleDirectory(s.node.path);
    } else if (e.key.length === 1 && /\S/.test(e.key) && !e.ctrlKey && !e.metaKey) {
      const letter = e.key.toLowerCase();
      for (let step = 1; step <= rows.length; step++) {
        const index = (current + step) % rows.length;
        if (rows[index].node.name.toLowerCase().startsWith(letter)) {
          reveal(index);
          break;
        }
      }
    } else return;
    e.preventDefault();
  };

  return (
    <section
      className="ws-explorer"
      aria-label={translate('wsFileExplorer')}
      data-testid="file-explorer"
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => {
        const text = e.dataTransfer.getData('text/plain');
        if (text && !e.dataTransfer.getData('application/x-zorvi-path')) {
          e.preventDefault();
          addPath(text);
        }
      }}
    >
      <CurrentRepoLine />
      <div className="ws-explorer__bar">
        <span className="ws-explorer__title">{translate('wsFileExplorer')}</span>
        <button
          type="button"
          className="ws-icon-button"
          aria-label={translate('wsRefresh')}
          title={translate('wsRefresh')}
          onClick={() => void f.initWorkstation()}
        >
          <span className={f.fileTreeLoading ? 'ws-spin' : undefined} aria-hidden="true">
            ⟳
          </span>
        </button>
        <button
          type="button"
          className="ws-icon-button"
          title={translate('managePaths')}
          aria-label={translate('managePaths')}
          onClick={() => {
            setDialog({ kind: 'manage' });
            void loadAllowed();
          }}
        >
          ⚙
        </button>
        <select
          aria-label={translate('fe_sortName')}
          value={sortBy}
          onChange={(e) => setSortBy(e.target.value as SortBy)}
        >
          <option value="name">{translate('fe_sortName')}</option>
          <option value="date">{translate('fe_sortDate')}</option>
          <option value="size">{translate('fe_sortSize')}</option>
        </select>
      </div>
      <form
        className="ws-explorer__add"
        onSubmit={(e) => {
          e.preventDefault();
          addPath(pathText);
        }}
      >
        <input
          value={pathText}
          onChange={(e) => setPathText(e.target.value)}
          placeholder={translate('dropToAuthorize')}
          aria-label={translate('addPath')}
          data-testid="add-path-input"
        />
        <button type="submit" className="button button--small" data-testid="add-path">
          {translate('addPath')}
        </button>
      </form>
      <input
        className="ws-explorer__filter"
        type="search"
        value={filterText}
        onChange={(e) => setFilterText(e.target.value)}
        placeholder={translate('search')}
        aria-label={translate('search')}
      />
      {f.initError && (
        <div className="ws-empty" role="alert">
          {translate('initFailed')}{' '}
          <button type="button" className="button button--small" onClick={() => void f.initWorkstation()}>
            {translate('retry')}
          </button>
        </div>
      )}
      {!f.fileTreeLoading && !f.initError && f.rootPaths.length === 0 && (
        <div className="ws-empty">{translate('wsNoFiles')}</div>
      )}
      <div
        ref={list}
        className="ws-explorer__list"
        role="tree"
        aria-label={translate('wsFileExplorer')}
        tabIndex={0}
        aria-activedescendant={rows[current] ? `fe-row-${current}` : undefined}
        onKeyDown={onKeyDown}
        onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
        data-testid="file-tree"
      >
        <div style={{ height: rows.length * ROW_HEIGHT, position: 'relative' }}>
          {rows.slice(first, last).map(({ node, depth }, offset) => {
            const index = first + offset;
            const ext = extensionOf(node.name);
            const [label, colour] = node.isDir
              ? [node.isExpanded ? '▾' : '▸', 'folder']
              : (ICONS[ext] ?? ['·', 'grey']);
            return (
              <div
                key={node.path}
                id={`fe-row-${index}`}
                role="treeitem"
                aria-level={depth + 1}
                aria-expanded={node.isDir ? node.isExpanded : undefined}
                aria-selected={index === current}
                className={index === current ? 'ws-tree__row ws-tree__row--focus' : 'ws-tree__row'}
                style={{ top: index * ROW_HEIGHT, paddingLeft: 6 + depth * 14 }}
                title={node.path}
                data-testid="tree-row"
                data-path={node.path}
                draggable={!node.isDir}
                onDragStart={(e) => e.dataTransfer.setData('application/x-zorvi-path', node.path)}
                onClick={() => {
                  setFocused(index);
                  activate(node);
                }}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setFocused(index);
                  setMenu({ x: e.clientX, y: e.clientY, node });
                }}
              >
                <span className={`ws-tree__icon ws-ico--${colour}`} aria-hidden="true">
                  {node.isLoading ? '…' : label}
                </span>
                <span className="ws-tree__name">{node.name}</span>
              </div>
            );
          })}
        </div>
      </div>
      {menu && (
        <ContextMenu x={menu.x} y={menu.y} items={menuItems(menu.node)} onClose={() => setMenu(null)} />
      )}
      {dialog?.kind === 'authorize' && (
        <ConfirmDialog
          title={translate('authorize')}
          confirmLabel={translate('authorize')}
          onCancel={() => setDialog(null)}
          onConfirm={() => {
            setDialog(null);
            void authorize(dialog.path, false);
          }}
        >
          <p>{translate('pathNotInSandbox')}</p>
          <p className="ws-mono">{dialog.path}</p>
          <p>{translate('fe_authPathDescription')}</p>
        </ConfirmDialog>
      )}
      {dialog?.kind === 'whole-disk' && (
        <ConfirmDialog
          title={translate('fe_wholeDiskTitle')}
          confirmLabel={translate('authorize')}
          danger
          onCancel={() => setDialog(null)}
          onConfirm={() => {
            setDialog(null);
            void authorize(dialog.path, true);
          }}
        >
          {translateFormat('fe_wholeDiskWarn', { path: dialog.path })}
        </ConfirmDialog>
      )}
      {dialog?.kind === 'name' && (
        <ConfirmDialog
          title={translate(dialog.mode === 'new' ? 'wsNewFile' : 'rename')}
          onCancel={() => setDialog(null)}
          onConfirm={() => void submitName(dialog)}
        >
          <input
            className="ws-dialog-input"
            value={dialog.value}
            aria-label={translate(dialog.mode === 'new' ? 'wsNewFile' : 'rename')}
            aria-invalid={dialog.error}
            data-testid="name-input"
            ref={(el) => {
              if (el && document.activeElement?.tagName !== 'INPUT') setTimeout(() => el.focus(), 0);
            }}
            onChange={(e) => setDialog({ ...dialog, value: e.target.value, error: false })}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void submitName(dialog);
            }}
          />
          {dialog.error && (
            <p className="ws-error-text" role="alert">
              {translate('invalidFilename')}
            </p>
          )}
        </ConfirmDialog>
      )}
      {dialog?.kind === 'delete' && (
        <ConfirmDialog
          title={translate('wsDeleteFile')}
          confirmLabel={translate('delete')}
          danger
          onCancel={() => setDialog(null)}
          onConfirm={() => void remove(dialog.node)}
        >
          <p className="ws-mono">{dialog.node.path}</p>
          {dialog.node.isDir && <p>{translate('wsDeleteFolderWarn')}</p>}
        </ConfirmDialog>
      )}
      {dialog?.kind === 'manage' && (
        <ConfirmDialog
          title={translate('managePaths')}
          confirmLabel={translate('close')}
          onCancel={() => setDialog(null)}
          onConfirm={() => setDialog(null)}
        >
          {allowed && (
            <ul className="ws-paths">
              <li className="ws-mono">{allowed.sandbox}</li>
              {allowed.paths.length === 0 && <li className="ws-muted">{translate('noExtraPaths')}</li>}
              {allowed.paths.map((p) => (
                <li key={p}>
                  <span className="ws-mono">{p}</span>{' '}
                  <button
                    type="button"
                    className="button button--ghost button--small"
                    onClick={() => void revoke(p)}
                  >
                    {translate('revoke')}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </ConfirmDialog>
      )}
    </section>
  );
}
