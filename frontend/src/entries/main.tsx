import { StrictMode, Suspense, lazy } from 'react';
import { createRoot } from 'react-dom/client';
import { ensureLanguageLoaded, reloadLanguage } from '../i18n';
import { startNativeLocaleReporting } from '../i18n/nativeLocale';
import { App } from '../shell/App';
import { ErrorBoundary } from '../shell/ErrorBoundary';
import { readLocal } from '../util/storage';
import '../theme.css';

// Before anything is drawn, so a light theme never flashes dark.
if (readLocal('theme') === 'light') document.documentElement.setAttribute('data-theme', 'light');

const QuickActionApp = lazy(() =>
  import('../shell/quickAction/QuickActionApp').then((m) => ({ default: m.QuickActionApp })),
);

const windowKind =
  new URLSearchParams(window.location.search).get('window') === 'quick-action' ? 'quick-action' : 'main';

reloadLanguage();
if (windowKind === 'main') startNativeLocaleReporting();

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
