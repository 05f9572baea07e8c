import { useEffect, useState } from 'react';
import { translate, translateFormat } from '../i18n';
import { useLanguage } from '../i18n/useTranslation';
import { connect, getPendingCount } from '../realtime/channel';
import { isDesktop } from '../host/hostAdapter';
import { useUIStore } from '../stores/uiStore';
import {
  AUTOMATIC_RESTARTS,
  recheckBackend,
  restartBackend,
  useBackendSupervisionStore,
} from './backendSupervision';

const RETRY_LOCK_MS = 3_000;
const PENDING_POLL_MS = 500;

/**
 * Says why the live connection is down and how many messages wait for it; in
 * the desktop app also that the host is restarting the backend, or gave up on
 * it, with the host's restart at hand.
 */
export function ConnectionBanner() {
  useLanguage();
  const wsState = useUIStore((s) => s.wsState);
  const phase = useBackendSupervisionStore((s) => s.phase);
  const attempt = useBackendSupervisionStore((s) => s.attempt);
  const error = useBackendSupervisionStore((s) => s.error);
  const [pending, setPending] = useState(0);
  const [locked, setLocked] = useState(false);

  useEffect(() => {
    if (wsState === 'connected') return;
    const read = () => setPending(getPendingCount());
    read();
    const timer = setInterval(read, PENDING_POLL_MS);
    return () => clearInterval(timer);
  }, [wsState]);

  useEffect(() => {
    if (!locked) return;
    const timer = setTimeout(() => setLocked(false), RETRY_LOCK_MS);
    return () => clearTimeout(timer);
  }, [locked]);

  const supervision = phase !== 'running';
  if (wsState === 'connected' && !supervision) return null;
  const failed = wsState === 'offline' || phase === 'crashed';
  let text: string;
  if (phase === 'crashed') {
    text = error
      ? `${translate('backendCrashed')} · ${translateFormat('backendRestartFailed', { error })}`
      : translate('backendCrashed');
  } else if (phase === 'restartRequested') {
    text = translate('backendRestartRequested');
  } else if (phase === 'restarting') {
    text = translateFormat('backendRestarting', { attempt, max: AUTOMATIC_RESTARTS });
  } else if (wsState === 'offline') {
    text = `${translate('backendOffline')} · ${translate('wsOfflineFallback')}`;
  } else {
    text = translate('wsReconnecting');
  }
  return (
    <div
      className={`connection-banner connection-banner--${failed ? 'offline' : 'reconnecting'}`}
      role="status"
      data-testid="connection-banner"
    >
      <span>{text}</span>
      {pending > 0 && (
        <span className="connection-banner__pending" data-testid="pending-count">
          {translateFormat('pendingMessages', { count: pending })}
        </span>
      )}
      {phase === 'crashed' && (
        <button type="button" className="button button--small" onClick={() => void restartBackend()}>
          {translate('restartBackend')}
        </button>
      )}
      <button
        type="button"
        className="button button--small"
        disabled={locked || phase === 'restartRequested'}
        onClick={() => {
          setLocked(true);
          // The backend may be back without the host having said so: ask it, then reconnect.
          if (isDesktop) void recheckBackend();
          connect();
        }}
      >
        {translate('retryNow')}
      </button>
    </div>
  );
}
