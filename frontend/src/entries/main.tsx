import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { ensureLanguageLoaded, reloadLanguage } from '../i18n';
import { startNativeLocaleReporting } from '../i18n/nativeLocale';
import { App } from '../shell/App';
import { useConsciousnessStore } from '../stores/consciousnessStore';
import { DiagnosticPage } from '../shell/DiagnosticPage';
import { ErrorBoundary } from '../shell/ErrorBoundary';
import { readLocal } from '../util/storage';
import '../theme.css';

// Before anything is drawn, so a light theme never flashes dark.
if (readLocal('theme') === 'light') document.documentElement.setAttribute('data-theme', 'light');

const windowKind =
  new URLSearchParams(window.location.search).get('window') === 'quick-action' ? 'quick-action' : 'main';

reloadLanguage();
if (windowKind === 'main') {
  startNativeLocaleReporting();
  // The main window keeps the entity live for its whole life.
  useConsciousnessStore.getState().subscribe();
}

// The chosen language's dictionary arrives first, so the first frame is not drawn in zh-TW.
const root = document.getElementById('root');
void ensureLanguageLoaded().finally(() => {
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <ErrorBoundary fullPage>
        {windowKind === 'main' ? <App /> : <DiagnosticPage windowKind="quick-action" />}
      </ErrorBoundary>
    </StrictMode>,
  );
});
