import { ArrowLeft, Brain, PanelRightClose } from 'lucide-react';
import { translate, type TranslationKey } from '../i18n';
import { useLanguage } from '../i18n/useTranslation';
import { useUIStore, type RightPanelSection } from '../stores/uiStore';
import { ChatPanelSection, useSessionUsage, useTaskForcePhase } from './chatLink';
import { ErrorBoundary } from './ErrorBoundary';
import { ContextSection } from './panel/ContextSection';
import { MemoryBrowserSection } from './panel/MemoryBrowserSection';
import { PerceptionSection } from './panel/PerceptionSection';
import { SystemSection } from './panel/SystemSection';
import { chooseSection } from './rightPanelSection';

const TITLES: Record<RightPanelSection, TranslationKey> = {
  context: 'context',
  'agent-collab': 'agent',
  'agent-summary': 'summary',
  system: 'system',
  perception: 'perception',
  'tool-timeline': 'toolTimeline',
  'code-review': 'codeReview',
  'memory-browser': 'memoryBrowser',
};

function SectionBody({ section }: { section: RightPanelSection }) {
  const sessionUsage = useSessionUsage();
  switch (section) {
    case 'context':
      return <ContextSection sessionUsage={sessionUsage} />;
    case 'system':
      return <SystemSection />;
    case 'perception':
      return <PerceptionSection />;
    case 'memory-browser':
      return <MemoryBrowserSection />;
    default:
      return <ChatPanelSection section={section} />;
  }
}

export function RightPanel() {
  useLanguage();
  const override = useUIStore((s) => s.rightPanelOverride);
  const view = useUIStore((s) => s.currentView);
  const setOverride = useUIStore((s) => s.setRightPanelOverride);
  const toggleRightPanel = useUIStore((s) => s.toggleRightPanel);
  const phase = useTaskForcePhase();
  const section = chooseSection(override, phase, view);
  return (
    <aside
      className="right-panel"
      aria-labelledby="right-panel-title"
      data-testid="right-panel"
      data-section={section}
    >
      <header className="right-panel__head">
        {override && (
          <button
            type="button"
            className="icon-button"
            aria-label={translate('back')}
            title={translate('back')}
            onClick={() => setOverride(null)}
          >
            <ArrowLeft size={16} aria-hidden="true" />
          </button>
        )}
        <h2 id="right-panel-title">{translate(TITLES[section])}</h2>
        <button
          type="button"
          className="icon-button"
          aria-label={translate('memoryBrowser')}
          title={translate('memoryBrowser')}
          aria-pressed={override === 'memory-browser'}
          onClick={() => setOverride(override === 'memory-browser' ? null : 'memory-browser')}
        >
          <Brain size={16} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label={translate('collapsePanel')}
          title={translate('collapsePanel')}
          onClick={toggleRightPanel}
        >
          <PanelRightClose size={16} aria-hidden="true" />
        </button>
      </header>
      <div className="right-panel__body">
        <ErrorBoundary message={translate('panelError')} resetKey={section}>
          <SectionBody section={section} />
        </ErrorBoundary>
      </div>
    </aside>
  );
}
