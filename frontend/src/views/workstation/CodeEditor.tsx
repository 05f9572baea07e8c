import { lazy, Suspense, useEffect, useState } from 'react';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { translate, translateFormat } from '../../i18n';
import { showToast } from '../../stores/toastStore';
import { useFileState } from '../../stores/workstation/hooks';
import { editorLanguage, withinRoot } from '../../stores/workstation/paths';
import { useWorkstationStore } from '../../stores/workstationStore';
import { ContextMenu, type MenuItem } from '../../components/ContextMenu';

// The editor: a row of file tabs over the Monaco editor, which loads as its
// own chunk the first time a file is shown.

const MonacoEditor = lazy(() => import('./MonacoEditor'));
const CLOSE_OFFER_MS = 5000;

export async function saveWithToast(index: number): Promise<void> {
  const outcome = await useWorkstationStore.getState().saveFile(index);
  if (outcome === 'saved') showToast(translate('cv_fileSaved'), 'success');
  else if (outcome === 'not-loaded') showToast(translate('cv_notLoadedSave'), 'error');
  else showToast(translate('cv_saveFailed'), 'error');
}

export function CodeEditor() {
  const f = useFileState();
  const repo = useWorkstationStore((s) => s.gitRepoPath || s.rootPaths[0] || '');
  const [closing, setClosing] = useState<string | null>(null);
  const [bulk, setBulk] = useState<{ index: number; side: 'others' | 'right'; count: number } | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; index: number } | null>(null);
  const active = f.openFiles[f.activeFileIndex];

  useEffect(() => {
    if (!closing) return;
    const timer = setTimeout(() => setClosing(null), CLOSE_OFFER_MS);
    return () => clearTimeout(timer);
  }, [closing]);

  const requestClose = (index: number) => {
    const file = f.openFiles[index];
    if (!file) return;
    if (file.isModified) setClosing(file.path);
    else f.closeFile(index);
  };

  const requestCloseMany = (index: number, side: 'others' | 'right') => {
    const gone = f.openFiles.filter((_, i) => (side === 'others' ? i !== index : i > index));
    const unsaved = gone.filter((file) => file.isModified).length;
    if (unsaved) setBulk({ index, side, count: unsaved });
    else f.closeOtherFiles(index, side);
  };

  const closingIndex = closing ? f.openFiles.findIndex((file) => file.path === closing) : -1;
  const menuItems = (index: number): MenuItem[] => {
    const file = f.openFiles[index];
    return [
      { label: translate('closeTab'), action: () => requestClose(index) },
      { label: translate('closeOtherTabs'), action: () => requestCloseMany(index, 'others') },
      { label: translate('closeRightTabs'), action: () => requestCloseMany(index, 'right') },
      { label: translate('cv_copyPath'), action: () => void navigator.clipboard?.writeText(file.path) },
      ...(file.isModified
        ? [{ label: `${translate('save')}  Ctrl+S`, action: () => void saveWithToast(index) }]
        : []),
    ];
  };

  return (
    <section
      className="ws-editor"
      aria-label={translate('wsCodeViewer')}
      data-testid="code-editor"
      onDragOver={(e) => {
        if (e.dataTransfer.types.includes('application/x-zorvi-path')) e.preventDefault();
      }}
      onDrop={(e) => {
        const path = e.dataTransfer.getData('application/x-zorvi-path');
        if (path) {
          e.preventDefault();
          void f.openFile(path);
        }
      }}
      onKeyDown={(e) => {
        if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's' && f.activeFileIndex >= 0) {
          e.preventDefault();
          void saveWithToast(f.activeFileIndex);
        }
      }}
    >
      {f.openFiles.length > 0 && (
        <div className="ws-editor__tabs" role="group" aria-label={translate('wsCodeViewer')}>
          {f.openFiles.map((file, index) => (
            <div
              key={file.path}
              className={index === f.activeFileIndex ? 'ws-editor__tab ws-editor__tab--on' : 'ws-editor__tab'}
              title={file.path}
              onAuxClick={(e) => {
                if (e.button === 1) requestClose(index);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenu({ x: e.clientX, y: e.clientY, index });
              }}
            >
              <button
                type="button"
                aria-current={index === f.activeFileIndex ? 'page' : undefined}
                className="ws-editor__tab-name"
                data-testid="editor-tab"
                data-path={file.path}
                onClick={() => f.setActiveFile(index)}
              >
                {file.name}
                {file.isModified && (
                  <span
                    className="ws-editor__dot"
                    aria-label={translate('cv_unsaved')}
                    data-testid="tab-modified"
                  >
                    ●
                  </span>
                )}
              </button>
              <button
                type="button"
                className="ws-editor__tab-close"
                aria-label={`${translate('cv_closeFile')} ${file.name}`}
                onClick={() => requestClose(index)}
              >
                ×
              </button>
            </div>
          ))}
        </div>
      )}
      {closingIndex >= 0 && (
        <div className="ws-editor__offer" role="alert" data-testid="close-offer">
          <span>
            {f.openFiles[closingIndex].name} — {translate('cv_unsaved')}
          </span>
          <button
            type="button"
            className="button button--small"
            onClick={async () => {
              const outcome = await useWorkstationStore.getState().saveFile(closingIndex);
              if (outcome === 'saved') f.closeFile(closingIndex);
              else
                showToast(
                  translate(outcome === 'not-loaded' ? 'cv_notLoadedSave' : 'cv_saveFailed'),
                  'error',
                );
              setClosing(null);
            }}
          >
            {translate('save')}
          </button>
          <button
            type="button"
            className="button button--ghost button--small"
            onClick={() => {
              f.closeFile(closingIndex);
              setClosing(null);
            }}
          >
            {translate('discard')}
          </button>
          <button
            type="button"
            className="button button--ghost button--small"
            onClick={() => setClosing(null)}
          >
            {translate('cancel')}
          </button>
        </div>
      )}
      {active && repo && !withinRoot(active.path, repo) && (
        <div className="ws-muted ws-editor__note">
          {translateFormat('worktreeFileSource', { path: active.path })}
        </div>
      )}
      <div className="ws-editor__body">
        {!active && <div className="ws-empty">{translate('wsOpenFileHint')}</div>}
        {active?.isLoading && <div className="ws-empty">{translate('cv_loading')}</div>}
        {active?.loadError && (
          <div className="ws-empty" role="alert" data-testid="file-load-failed">
            <p>
              {translate('fileLoadFailed')}: {active.path}
            </p>
            <button
              type="button"
              className="button button--small"
              onClick={() => void f.reloadFile(f.activeFileIndex)}
            >
              {translate('retry')}
            </button>{' '}
            <button
              type="button"
              className="button button--ghost button--small"
              onClick={() => f.closeFile(f.activeFileIndex)}
            >
              {translate('close')}
            </button>
          </div>
        )}
        {active && !active.isLoading && !active.loadError && (
          <Suspense fallback={<div className="ws-empty">{translate('cv_editorLoading')}</div>}>
            <MonacoEditor
              path={active.path}
              value={active.content}
              language={editorLanguage(active.path)}
              label={active.name}
              openPaths={f.openFiles.map((file) => file.path)}
              onChange={(value) => {
                const index = useWorkstationStore
                  .getState()
                  .openFiles.findIndex((file) => file.path === active.path);
                if (index >= 0 && useWorkstationStore.getState().openFiles[index].content !== value) {
                  f.updateFileContent(index, value);
                }
              }}
              onSave={() => {
                const index = useWorkstationStore
                  .getState()
                  .openFiles.findIndex((file) => file.path === active.path);
                if (index >= 0) void saveWithToast(index);
              }}
              scrollToLine={f.pendingScrollToLine}
              onScrolled={() => f.setPendingScrollToLine(null)}
            />
          </Suspense>
        )}
      </div>
      {menu && f.openFiles[menu.index] && (
        <ContextMenu x={menu.x} y={menu.y} items={menuItems(menu.index)} onClose={() => setMenu(null)} />
      )}
      {bulk && (
        <ConfirmDialog
          title={translate(bulk.side === 'others' ? 'closeOtherTabs' : 'closeRightTabs')}
          confirmLabel={translate('discard')}
          danger
          onCancel={() => setBulk(null)}
          onConfirm={() => {
            f.closeOtherFiles(bulk.index, bulk.side);
            setBulk(null);
          }}
        >
          {translateFormat('cv_closeUnsavedConfirm', { count: bulk.count })}
        </ConfirmDialog>
      )}
    </section>
  );
}
