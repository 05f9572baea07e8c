import { StrictMode, Suspense, lazy } from 'react';
import { createRoot } from 'react-dom/client';
import { ensureLanguageLoaded, reloadLanguage } from '../i18n';
import { startNativeLocaleReporting } from '../i18n/nativeLocale';
import { registerServiceWorker } from '../host/serviceWorker';
import { App } from '../shell/App';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { useConsciousnessStore } from '../stores/consciousnessStore';
// The approval queue takes the entity's will actions from the first poll on.
import '../stores/workstationStore';
import { ORB_REPLY_KEY, parseReply } from '../orb/orbReply';
import { putDraft } from '../shell/chatLink';
import { readLocal, removeLocal } from '../util/storage';
import '../theme.css';

// Before anything is drawn, so a light theme never flashes dark.
if (readLocal('theme') === 'light') document.documentElement.setAttribute('data-theme', 'light');

const QuickActionApp = lazy(() =>
  import('../shell/quickAction/QuickActionApp').then((m) => ({ default: m.QuickActionApp })),
);

const windowKind =
  new URLSearchParams(window.location.search).get('window') === 'quick-action' ? 'quick-action' : 'main';

reloadLanguage();
if (windowKind === 'main') {
  startNativeLocaleReporting();
  // The main window keeps the entity live for its whole life.
  useConsciousnessStore.getState().subscribe();
  // "Reply" on one of the orb's messages: the chat opens with the message quoted.
  window.addEventListener('storage', (event) => {
    if (event.key !== ORB_REPLY_KEY) return;
    const quote = parseReply(event.newValue);
    if (quote === null) return;
    removeLocal(ORB_REPLY_KEY);
    putDraft(quote);
  });
}
registerServiceWorker();

// The chosen language's dictionary arrives first, so the first frame is not drawn in zh-TW.
const root = document.getElementById('root');
void ensureLanguageLoaded().finally(() => {
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <ErrorBoundary fullPage>
        {windowKind === 'quick-action' ? (
          <Suspense fallback={null}>
            <QuickActionApp />
          </Suspense>
        ) : (
          <App />
        )}
      </ErrorBoundary>
    </StrictMode>,
  );
});
