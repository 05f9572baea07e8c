import { useEffect, useMemo } from 'react';
import { useAuthStore } from '../../api/authStore';
import { TabRow, type TabRowItem } from '../../components/TabRow';
import { translate } from '../../i18n';
import type { OutputPanelTab } from '../../stores/workstation/layout';
import { useWorkstationStore } from '../../stores/workstationStore';
import { ActivityPanel } from './ActivityPanel';
import { CodeEditor } from './CodeEditor';
import { changeBadge, GitPanel } from './GitPanel';
import { FileExplorer } from './FileExplorer';
import { SearchPanel } from './SearchPanel';
import { TerminalPanel } from './TerminalPanel';

// The output panel beside the conversation: code, terminal, activity, Git,
// search, and for administrators the edit history and the project tools.

const ADMIN_TABS: OutputPanelTab[] = ['changes', 'mastery'];
const LABELS: Record<OutputPanelTab, Parameters<typeof translate>[0]> = {
  code: 'wsCodeViewer',
  terminal: 'wsTerminal',
  activity: 'wsActivity',
  git: 'wsGit',
  search: 'wsSearch',
  changes: 'wsChanges',
  mastery: 'wsVaviZirered',
};

/** The tab shown: a stored tab the user may not see falls back to the terminal. */
export function visibleTab(tab: OutputPanelTab, isAdmin: boolean): OutputPanelTab {
  return !isAdmin && ADMIN_TABS.includes(tab) ? 'terminal' : tab;
}

export function CodeColumn() {
  const explorerHeight = useWorkstationStore((s) => s.explorerHeight);
  return (
    <div className="ws-code-column">
      <div className="ws-code-column__explorer" style={{ height: explorerHeight }}>
        <FileExplorer />
      </div>
      <CodeEditor />
    </div>
  );
}

export function OutputPanel({ languages, width }: { languages: string[] | null; width: number }) {
  const isAdmin = useAuthStore((s) => s.user?.role === 'admin');
  const stored = useWorkstationStore((s) => s.outputPanelTab);
  const setTab = useWorkstationStore((s) => s.setOutputPanelTab);
  const changed = useWorkstationStore((s) => s.gitStatus?.files.length ?? 0);
  const tab = visibleTab(stored, isAdmin);

  useEffect(() => {
    if (tab === 'git') void useWorkstationStore.getState().loadGitStatus();
  }, [tab]);

  const items = useMemo<TabRowItem<OutputPanelTab>[]>(
    () =>
      (Object.keys(LABELS) as OutputPanelTab[])
        .filter((id) => isAdmin || !ADMIN_TABS.includes(id))
        .map((id) => ({
          id,
          label: translate(LABELS[id]),
          badge:
            id === 'git' && changed > 0 ? (
              <span className="ws-badge" data-testid="git-badge">
                {changeBadge(changed)}
              </span>
            ) : undefined,
        })),
    [isAdmin, changed],
  );

  return (
    <section className="ws-output" aria-label={translate(LABELS[tab])} data-testid="output-panel">
      <TabRow
        items={items}
        selected={tab}
        onSelect={setTab}
        label={translate('wsCodeViewer')}
        showLabels={width >= 300}
        idPrefix="ws-out"
      />
      <div className="ws-output__body" role="tabpanel" aria-labelledby={`ws-out-${tab}`}>
        {tab === 'code' && <CodeColumn />}
        {tab === 'terminal' && <TerminalPanel languages={languages} />}
        {tab === 'activity' && <ActivityPanel />}
        {tab === 'git' && <GitPanel onOpenExplorer={() => setTab('code')} />}
        {tab === 'search' && <SearchPanel />}
        {(tab === 'changes' || tab === 'mastery') && <div className="ws-empty">{translate('noData')}</div>}
      </div>
    </section>
  );
}
