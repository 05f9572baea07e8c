import { translate } from '../i18n';
import { useLanguage } from '../i18n/useTranslation';
import { useBrandingStore } from '../stores/brandingStore';

/** Stands where the consciousness orb goes once its renderer exists: same size, no interaction. */
export function OrbPlaceholder({ size }: { size: number }) {
  return <div className="orb-stand-in" style={{ width: size, height: size }} aria-hidden="true" />;
}

function Attribution() {
  const branding = useBrandingStore((s) => s.branding);
  if (!branding.show_attribution) return null;
  return <p className="start-screen__attribution">© 2026 {branding.company_name}</p>;
}

/** While the backend is checked and the session resolved. */
export function SplashScreen() {
  useLanguage();
  const productName = useBrandingStore((s) => s.branding.product_name);
  return (
    <main className="start-screen" data-testid="splash" aria-busy="true">
      <OrbPlaceholder size={240} />
      <h1 className="start-screen__name">{productName}</h1>
      <div className="spinner" aria-hidden="true" />
      <p className="start-screen__status" role="status">
        {translate('splash_loading')}
      </p>
      <Attribution />
    </main>
  );
}

/** After every backend check failed; Retry starts the checks again. */
export function FailureScreen({ onRetry }: { onRetry: () => void }) {
  useLanguage();
  return (
    <main className="start-screen" data-testid="backend-failed">
      <div className="start-screen__warning" aria-hidden="true">
        ⚠
      </div>
      <h1>{translate('app_backendFailed')}</h1>
      <p className="start-screen__desc">{translate('app_backendFailedDesc')}</p>
      <button type="button" className="button" onClick={onRetry} autoFocus>
        {translate('app_retryBtn')}
      </button>
    </main>
  );
}
