import { lazy, Suspense, useEffect } from 'react';
import { translate } from '../i18n';
import { useLanguage } from '../i18n/useTranslation';
import { connect, disconnect, setStateHandler, setStatusHandler } from '../realtime/channel';
import { useModelsStore } from '../stores/modelsStore';
import { useUIStore } from '../stores/uiStore';
import { activateChat } from './chatLink';
import { CommandPalette } from './CommandPalette';
import { ConnectionBanner } from './ConnectionBanner';
import { ErrorBoundary } from './ErrorBoundary';
import { Footer } from './Footer';
import { Header } from './Header';
import { RightPanel } from './RightPanel';
import { shortcutFor } from './shortcuts';
import { SideNav } from './SideNav';
import { VIEWS } from './views';

const ConversationList = lazy(() =>
  import('../views/chat/ConversationList').then((m) => ({ default: m.ConversationList })),
);

const RESIZE_SETTLE_MS = 150;
const NARROW_WIDTH = 900;

function Spinner() {
  return (
    <div className="view-loading" role="status" aria-label={translate('loading')}>
      <div className="spinner" aria-hidden="true" />
    </div>
  );
}

function useLayoutEffects(): void {
  useEffect(() => {
    const ui = useUIStore.getState();
    const loadModels = () => void useModelsStore.getState().loadModels();
    loadModels();
    window.addEventListener('backend-online', loadModels);
    const deactivateChat = activateChat();
    setStatusHandler(ui.setWsConnected);
    setStateHandler(ui.setWsState);
    connect();

    const onKey = (event: KeyboardEvent) => {
      const action = shortcutFor(event, useUIStore.getState().currentView);
      if (action === 'palette') {
        event.preventDefault();
        useUIStore.getState().openCommandPalette();
      } else if (action === 'sidebar') {
        event.preventDefault();
        useUIStore.getState().toggleSidebar();
      }
    };
    window.addEventListener('keydown', onKey);

    let resizeTimer: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => {
        const state = useUIStore.getState();
        if (window.innerWidth < NARROW_WIDTH && state.rightPanelOpen) state.toggleRightPanel();
      }, RESIZE_SETTLE_MS);
    };
    window.addEventListener('resize', onResize);

    return () => {
      window.removeEventListener('backend-online', loadModels);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('resize', onResize);
      clearTimeout(resizeTimer);
      deactivateChat();
      setStatusHandler(null);
      setStateHandler(null);
      disconnect();
    };
  }, []);
}

/** The signed-in application: banner, header, navigation, view, right panel, footer, palette. */
export function Layout() {
  useLanguage();
  useLayoutEffects();
  const currentView = useUIStore((s) => s.currentView);
  const conversationListOpen = useUIStore((s) => s.conversationListOpen);
  const rightPanelOpen = useUIStore((s) => s.rightPanelOpen);
  const paletteOpen = useUIStore((s) => s.commandPaletteOpen);
  const View = VIEWS[currentView].Component;
  const panelAllowed = currentView !== 'settings' && currentView !== 'workstation';
  const isChat = currentView === 'chat';
  return (
    <div className="layout" data-testid="layout" data-view={currentView}>
      <ConnectionBanner />
      <Header />
      <div className="layout__row">
        <SideNav />
        {isChat && conversationListOpen && (
          <ErrorBoundary message={translate('chatRenderError')}>
            <Suspense fallback={<div className="conversation-list" />}>
              <ConversationList />
            </Suspense>
          </ErrorBoundary>
        )}
        <main className="layout__main" id="main" data-testid="main-area">
          <ErrorBoundary resetKey={currentView} message={isChat ? translate('chatRenderError') : undefined}>
            <Suspense fallback={<Spinner />}>
              <View />
            </Suspense>
          </ErrorBoundary>
        </main>
        {panelAllowed && rightPanelOpen && <RightPanel />}
      </div>
      <Footer />
      {paletteOpen && <CommandPalette />}
    </div>
  );
}
