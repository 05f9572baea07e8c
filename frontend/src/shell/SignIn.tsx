import { useEffect, useState, type FormEvent } from 'react';
import { useAuthStore } from '../api/authStore';
import { getBaseUrl } from '../api/client';
import { SUPPORTED_LANGUAGES, translate } from '../i18n';
import { useLanguage } from '../i18n/useTranslation';
import { useBrandingStore } from '../stores/brandingStore';
import { useUIStore } from '../stores/uiStore';
import { isRecord } from '../util/storage';

interface SsoProvider {
  name: string;
  type: string;
}

function toProviders(body: unknown): SsoProvider[] {
  if (!isRecord(body) || !Array.isArray(body.providers)) return [];
  return body.providers.filter(
    (p): p is SsoProvider =>
      isRecord(p) && typeof p.name === 'string' && p.name !== '' && typeof p.type === 'string',
  );
}

/** The single-sign-on start page of a provider; its name comes from the backend, so it is encoded. */
export function ssoLoginUrl(name: string): string {
  return `${getBaseUrl()}/api/sso/${encodeURIComponent(name)}/login`;
}

/** Browser platform: user name and password, single sign-on, language. */
export function SignIn() {
  const lang = useLanguage();
  const branding = useBrandingStore((s) => s.branding);
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [providers, setProviders] = useState<SsoProvider[]>([]);
  const isLoading = useAuthStore((s) => s.isLoading);
  const error = useAuthStore((s) => s.error);
  const login = useAuthStore((s) => s.login);
  const clearError = useAuthStore((s) => s.clearError);
  const setLang = useUIStore((s) => s.setLang);

  useEffect(() => {
    let live = true;
    // Public and asked before any session exists: a plain request on the base URL.
    fetch(getBaseUrl() + '/api/sso/providers', { credentials: 'include' })
      .then((r) => (r.ok ? r.json() : null))
      .then((body: unknown) => live && setProviders(toProviders(body)))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (username && password) void login(username, password);
  };

  return (
    <main className="sign-in-screen">
      <form className="sign-in" onSubmit={submit} data-testid="sign-in" aria-labelledby="sign-in-title">
        <div className="sign-in__logo" aria-hidden="true">
          {branding.logo_text}
        </div>
        <h1 id="sign-in-title">{branding.product_name}</h1>
        <p className="sign-in__subtitle">{translate('loginSubtitle')}</p>
        <label className="field">
          <span>{translate('username')}</span>
          <input
            value={username}
            autoComplete="username"
            autoFocus
            onChange={(e) => {
              setUsername(e.target.value);
              clearError();
            }}
          />
        </label>
        <label className="field">
          <span>{translate('password')}</span>
          <input
            type="password"
            value={password}
            autoComplete="current-password"
            onChange={(e) => {
              setPassword(e.target.value);
              clearError();
            }}
          />
        </label>
        {error && (
          <p className="sign-in__error" role="alert">
            {error}
          </p>
        )}
        <button type="submit" className="button button--wide" disabled={isLoading || !username || !password}>
          {translate(isLoading ? 'loggingIn' : 'login')}
        </button>
        {providers.length > 0 && (
          <div className="sign-in__sso" data-testid="sso-providers">
            {providers.map((p) => (
              <button
                key={p.name}
                type="button"
                className="button button--ghost button--wide"
                disabled={p.type === 'saml'}
                onClick={() => window.location.assign(ssoLoginUrl(p.name))}
              >
                SSO · {p.name}
              </button>
            ))}
          </div>
        )}
        <p className="sign-in__hint">{translate('loginFirstAdminHint')}</p>
        <label className="field field--inline">
          <span>{translate('language')}</span>
          <select value={lang} onChange={(e) => setLang(e.target.value)} data-testid="sign-in-language">
            {SUPPORTED_LANGUAGES.map((l) => (
              <option key={l.code} value={l.code}>
                {l.label}
              </option>
            ))}
          </select>
        </label>
      </form>
    </main>
  );
}
