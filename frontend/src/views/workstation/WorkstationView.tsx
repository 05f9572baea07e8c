import { useEffect, useRef, useState } from 'react';
import { useAuthStore } from '../../api/authStore';
import { ErrorBoundary } from '../../components/ErrorBoundary';
import { translate } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { useModelsStore } from '../../stores/modelsStore';
import { useUIStore } from '../../stores/uiStore';
import { useLayoutState } from '../../stores/workstation/hooks';
import { loadWorkstationActions, workstationActionsLoaded } from '../../stores/workstation';
import { baseName } from '../../stores/workstation/paths';
import { useWorkstationStore } from '../../stores/workstationStore';
import { workstationViewApi } from './api';
import { ApprovalPanel } from './ApprovalPanel';
import { CodeColumn, OutputPanel } from './OutputPanel';
import { Splitter } from './Splitter';
import './workstation.css';

// The workstation: explorer, editor, terminal, Git and search around the
// conversation pane, in the conversation or the code layout.

const CONTEXT_FIRST_MS = 3000;
const CONTEXT_EVERY_MS = 30_000;
const NARROW_CODE_PX = 640;
const NARROW_OUTPUT_PX = 800;

function useSandboxLanguages(): { name: string | null; languages: string[] | null; loaded: boolean } {
  const [state, setState] = useState<{ name: string | null; languages: string[] | null; loaded: boolean }>({
    name: null,
    languages: null,
    loaded: false,
  });
  useEffect(() => {
    let live = true;
    workstationViewApi
      .sandboxBackends()
      .then((r) => {
        if (live)
          setState({ name: r.active ?? null, languages: r.supported_languages ?? null, loaded: true });
      })
      .catch(() => {
        if (live) setState({ name: null, languages: null, loaded: true });
      });
    return () => {
      live = false;
    };
  }, []);
  return state;
}

/** Reports the working context every 30 s while an administrator has the view open. */
function useWorkspaceContext(isAdmin: boolean) {
  useEffect(() => {
    if (!isAdmin) return;
    const report = () => {
      const s = useWorkstationStore.getState();
      if (!s.rootPaths.length || document.hidden) return;
      void workstationViewApi
        .workspaceContext({
          open_files: s.openFiles.map((f) => f.path),
          active_file: s.openFiles[s.activeFileIndex]?.path ?? null,
          git_branch: s.gitStatus?.branch ?? null,
          git_changes: s.gitStatus?.files.length ?? 0,
          recent_search: s.searchQuery || null,
        })
        .catch(() => undefined);
    };
    let every: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      report();
      every = setInterval(report, CONTEXT_EVERY_MS);
    }, CONTEXT_FIRST_MS);
    return () => {
      clearTimeout(first);
      if (every) clearInterval(every);
    };
  }, [isAdmin]);
}

/** Below 640 px the code layout gives way; below 800 px the output panel folds once. */
function useResponsiveLayout() {
  const foldedByView = useRef(false);
  useEffect(() => {
    const apply = () => {
      const s = useWorkstationStore.getState();
      const width = window.innerWidth;
      if (width < NARROW_CODE_PX && s.layoutMode === 'code') s.setLayoutMode('conversation');
      if (width < NARROW_OUTPUT_PX) {
        if (!s.outputPanelCollapsed && !foldedByView.current) {
          foldedByView.current = true;
          s.toggleOutputPanel();
        }
      } else if (foldedByView.current) {
        foldedByView.current = false;
        if (s.outputPanelCollapsed) s.toggleOutputPanel();
      }
      const cap = width * 0.6;
      if (s.outputPanelWidth > cap) s.setOutputPanelWidth(Math.max(200, cap));
      if (s.codePanelWidth > cap) s.setCodePanelWidth(Math.max(240, cap));
    };
    apply();
    window.addEventListener('resize', apply);
    return () => window.removeEventListener('resize', apply);
  }, []);
}

function ConversationSlot() {
  // The conversation pane (tabs, timeline, input) mounts here; the approval
  // panel sits above its input.
  return (
    <section className="ws-conversation" aria-label={translate('chat')} data-testid="conversation-pane-slot">
      <div className="ws-conversation__body ws-empty">{translate('wsInputHint')}</div>
      <ApprovalPanel />
    </section>
  );
}

function Header({ sandbox, sandboxLoaded }: { sandbox: string | null; sandboxLoaded: boolean }) {
  const layoutMode = useWorkstationStore((s) => s.layoutMode);
  const setLayoutMode = useWorkstationStore((s) => s.setLayoutMode);
  const firstRoot = useWorkstationStore((s) => s.rootPaths[0]);
  const model = useModelsStore((s) => s.selectedModel);
  const connected = useUIStore((s) => s.wsConnected);
  return (
    <header className="ws-header">
      <h2 className="ws-visually-hidden">{translate('workstation')}</h2>
      <div className="ws-header__switch" role="group" aria-label={translate('workstation')}>
        {(['conversation', 'code'] as const).map((mode) => (
          <button
            key={mode}
            type="button"
            aria-pressed={layoutMode === mode}
            className={layoutMode === mode ? 'button button--small' : 'button button--ghost button--small'}
            data-testid={`layout-${mode}`}
            onClick={() => setLayoutMode(mode)}
          >
            {translate(mode === 'conversation' ? 'chat' : 'wsCodeViewer')}
          </button>
        ))}
      </div>
      <span className="ws-chip">{model && model !== 'auto' ? model : 'auto'}</span>
      <span className="ws-chip" data-testid="sandbox-name">
        {sandboxLoaded ? (sandbox ?? translate('sandbox')) : <span className="ws-spin">⟳</span>}
      </span>
      <span className="ws-chip" title={firstRoot}>
        {firstRoot ? baseName(firstRoot) : '~'}
      </span>
      <span className="ws-header__spacer" />
      <span
        className={connected ? 'ws-conn ws-conn--on' : 'ws-conn'}
        title={translate(connected ? 'wt_connected' : 'wt_disconnected')}
      >
        <span className="ws-conn__dot" aria-hidden="true" />
        {translate(connected ? 'wt_connLabel' : 'wt_disconnLabel')}
      </span>
    </header>
  );
}

function Workstation() {
  useLanguage();
  const isAdmin = useAuthStore((s) => s.user?.role === 'admin');
  const s = useLayoutState();
  const gitRepoPath = useWorkstationStore((st) => st.gitRepoPath);
  const sandbox = useSandboxLanguages();
  const body = useRef<HTMLDivElement>(null);
  const [bodyWidth, setBodyWidth] = useState(1200);
  useWorkspaceContext(isAdmin);
  useResponsiveLayout();

  const [ready, setReady] = useState(workstationActionsLoaded);
  const [loadError, setLoadError] = useState<Error | null>(null);
  if (loadError) throw loadError;

  useEffect(() => {
    if (ready) return;
    loadWorkstationActions().then(
      () => setReady(true),
      (err: unknown) => setLoadError(err instanceof Error ? err : new Error(String(err))),
    );
  }, [ready]);

  useEffect(() => {
    if (ready) void useWorkstationStore.getState().initWorkstation();
  }, [gitRepoPath, ready]);

  useEffect(() => {
    const el = body.current;
    if (!el) return;
    const observer = new ResizeObserver(() => setBodyWidth(el.clientWidth || 1200));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey)) return;
      const st = useWorkstationStore.getState();
      const key = e.key.toLowerCase();
      const tab = (t: Parameters<typeof st.setOutputPanelTab>[0]) => {
        if (st.outputPanelCollapsed) st.toggleOutputPanel();
        st.setOutputPanelTab(t);
      };
      if (key === 'l' && !e.shiftKey) st.setLayoutMode(st.layoutMode === 'code' ? 'conversation' : 'code');
      else if (key === 'b' && !e.shiftKey) {
        if (st.layoutMode === 'code') st.toggleCodePanel();
        else st.toggleOutputPanel();
      } else if ((key === 'j' && !e.shiftKey) || e.key === '2') tab('terminal');
      else if ((key === 'e' && e.shiftKey) || e.key === '3') tab('activity');
      else if (e.key === '1') tab('code');
      else if (e.key === '4') tab('git');
      else if (e.key === '5' || (key === 'g' && e.shiftKey)) tab('search');
      else if (key === 'u' && e.shiftKey) st.toggleTokenPanel();
      else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const outputMax = Math.max(200, bodyWidth * 0.6);
  const codeMax = Math.max(240, bodyWidth * 0.65);
  return (
    <div className="ws-view" data-testid="workstation-view">
      <Header sandbox={sandbox.name} sandboxLoaded={sandbox.loaded} />
      <div ref={body} className="ws-body">
        {!ready ? (
          <div className="ws-empty">{translate('cv_loading')}</div>
        ) : s.layoutMode === 'code' ? (
          <>
            {s.codePanelCollapsed ? (
              <div className="ws-strip">
                <button
                  type="button"
                  className="ws-icon-button"
                  aria-label={translate('wsCodeViewer')}
                  onClick={s.toggleCodePanel}
                >
                  »
                </button>
              </div>
            ) : (
              <>
                <div className="ws-left" style={{ width: Math.min(s.codePanelWidth, codeMax) }}>
                  <CodeColumn />
                </div>
                <Splitter
                  direction="vertical"
                  value={s.codePanelWidth}
                  min={240}
                  max={codeMax}
                  onChange={s.setCodePanelWidth}
                  onReset={() => s.setCodePanelWidth(480)}
                  label={translate('wsCodeViewer')}
                />
              </>
            )}
            <ConversationSlot />
          </>
        ) : (
          <>
            <ConversationSlot />
            {s.outputPanelCollapsed ? (
              <div className="ws-strip ws-strip--output">
                <button
                  type="button"
                  className="ws-icon-button"
                  aria-label={translate('wsTerminal')}
                  onClick={s.toggleOutputPanel}
                >
                  «
                </button>
              </div>
            ) : (
              <>
                <Splitter
                  direction="vertical"
                  invert
                  value={s.outputPanelWidth}
                  min={200}
                  max={outputMax}
                  onChange={s.setOutputPanelWidth}
                  onReset={() => s.setOutputPanelWidth(400)}
                  label={translate('wsTerminal')}
                />
                <div className="ws-right" style={{ width: Math.min(s.outputPanelWidth, outputMax) }}>
                  <OutputPanel languages={sandbox.languages} width={s.outputPanelWidth} />
                </div>
              </>
            )}
          </>
        )}
      </div>
    </div>
  );
}

export function WorkstationView() {
  return (
    <ErrorBoundary message={translate('workstationError')}>
      <Workstation />
    </ErrorBoundary>
  );
}
