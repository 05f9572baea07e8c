import { useEffect, useRef, useState } from 'react';
import { getBackendPort, isBackendReadyForAuth } from '../api/client';
import {
  copyBackendPortFromHost,
  startBackendVerification,
  type BackendVerification,
} from '../api/backendVerification';
import { SUPPORTED_LANGUAGES, translate, getLanguage } from '../i18n';
import { useLanguage } from '../i18n/useTranslation';
import { useAuthStore } from '../api/authStore';
import { connect, disconnect, on, setStateHandler, setStatusHandler } from '../realtime/channel';
import { SignInForm } from './SignInForm';
import { Toaster } from '../components/Toaster';
import { useModelsStore } from '../stores/modelsStore';
import { useUIStore } from '../stores/uiStore';
import { hostAdapter, isDesktop, platformKind, type BackendRunState } from '../host/hostAdapter';
import './DiagnosticPage.css';

// A temporary start page: shows what the foundation sees (platform, backend,
// host events, realtime state, language) until the application shell lands.

const WATCHED_EVENTS = [
  'backend-ready',
  'backend-status',
  'navigate',
  'screenshot-analyze',
  'toggle-voice-mode',
];

interface ReceivedEvent {
  name: string;
  payload: string;
  at: string;
}

type Verification = 'verifying' | 'verified' | 'failed' | 'not-needed';

export function DiagnosticPage({ windowKind }: { windowKind: 'main' | 'quick-action' }) {
  useLanguage();
  const lang = useUIStore((s) => s.lang);
  const setLang = useUIStore((s) => s.setLang);
  const wsState = useUIStore((s) => s.wsState);
  const [verification, setVerification] = useState<Verification>(isDesktop ? 'verifying' : 'not-needed');
  const [runState, setRunState] = useState<BackendRunState | 'unknown'>('unknown');
  const [events, setEvents] = useState<ReceivedEvent[]>([]);
  const verifier = useRef<BackendVerification | null>(null);
  const [realtimeTypes, setRealtimeTypes] = useState<string[]>([]);
  const isResolved = useAuthStore((s) => s.isResolved);
  const isAuthenticated = useAuthStore((s) => s.isAuthenticated);
  const user = useAuthStore((s) => s.user);
  const modelCount = useModelsStore((s) => s.models.length);

  useEffect(() => {
    const ui = useUIStore.getState();
    setStatusHandler(ui.setWsConnected);
    setStateHandler(ui.setWsState);
    const refresh = () => {
      hostAdapter
        .getBackendStatus()
        .then(setRunState)
        .catch(() => setRunState('unknown'));
    };
    let verifying: BackendVerification | null = null;
    if (isDesktop && windowKind === 'main') {
      verifying = startBackendVerification({
        onVerified: () => {
          setVerification('verified');
          refresh();
          void useAuthStore.getState().checkAuth();
        },
        onExhausted: () => setVerification('failed'),
      });
      verifier.current = verifying;
    } else if (isDesktop) {
      void copyBackendPortFromHost()
        .then(() => useAuthStore.getState().checkAuth())
        .then(() => connect());
    } else {
      void useAuthStore.getState().checkAuth();
    }
    refresh();
    const stopWatching = on('*', (message) => setRealtimeTypes((list) => [...list, message.type].slice(-20)));

    const unlisteners: Array<Promise<() => void>> = WATCHED_EVENTS.map((name) =>
      hostAdapter.onEvent(name, (payload) => {
        setEvents((list) =>
          [
            { name, payload: JSON.stringify(payload) ?? 'null', at: new Date().toLocaleTimeString() },
            ...list,
          ].slice(0, 20),
        );
        refresh();
      }),
    );
    return () => {
      stopWatching();
      verifying?.dispose();
      disconnect();
      for (const pending of unlisteners) void pending.then((unlisten) => unlisten()).catch(() => undefined);
    };
  }, [windowKind]);

  // In a browser the channel needs a session; the desktop verification connects it itself.
  useEffect(() => {
    if (isDesktop || !isResolved || !isAuthenticated) return;
    connect();
    void useModelsStore.getState().loadModels(true);
  }, [isResolved, isAuthenticated]);

  return (
    <main className="diagnostic" data-testid="diagnostic">
      <h1>Zorvi</h1>
      <dl>
        <dt>{translate('system')}</dt>
        <dd data-testid="platform-kind">
          {platformKind} · {windowKind}
        </dd>
        <dt>{translate('status')}</dt>
        <dd data-testid="backend-status">
          {runState} · {verification}
          {isDesktop && ` · 127.0.0.1:${getBackendPort()}`}
          {isBackendReadyForAuth() ? ' ✓' : ''}
        </dd>
        <dt>{translate('account')}</dt>
        <dd data-testid="session">{isResolved ? (isAuthenticated ? user?.username : '–') : '…'}</dd>
        <dt>{translate('models')}</dt>
        <dd data-testid="model-count">{modelCount}</dd>
        <dt>WebSocket</dt>
        <dd data-testid="ws-state">
          {wsState === 'offline'
            ? `${translate('backendOffline')} · ${translate('wsOfflineFallback')}`
            : wsState === 'reconnecting'
              ? translate('wsReconnecting')
              : wsState}
        </dd>
        <dt>
          <label htmlFor="language">{translate('language')}</label>
        </dt>
        <dd>
          <select
            id="language"
            data-testid="language-select"
            value={lang}
            onChange={(event) => setLang(event.target.value)}
          >
            {SUPPORTED_LANGUAGES.map((l) => (
              <option key={l.code} value={l.code}>
                {l.label}
              </option>
            ))}
          </select>{' '}
          <span data-testid="language-sample" lang={getLanguage()}>
            {translate('splash_loading')}
          </span>
        </dd>
      </dl>
      {verification === 'failed' && (
        <section className="diagnostic__failure" data-testid="backend-failed">
          <strong>⚠ {translate('app_backendFailed')}</strong>
          <p>{translate('app_backendFailedDesc')}</p>
          <button
            type="button"
            onClick={() => {
              setVerification('verifying');
              verifier.current?.retry();
            }}
          >
            {translate('app_retryBtn')}
          </button>
        </section>
      )}
      {isResolved && !isAuthenticated && <SignInForm />}
      <p data-testid="realtime-messages">{realtimeTypes.join(' ')}</p>
      <h2>{translate('events')}</h2>
      <ul data-testid="host-events">
        {events.map((e, index) => (
          <li key={`${e.at}-${index}`}>
            <code>{e.at}</code> <strong>{e.name}</strong> <code>{e.payload}</code>
          </li>
        ))}
      </ul>
      <Toaster />
    </main>
  );
}
