import { useEffect, useState } from 'react';
import { translate, translateFormat } from '../i18n';
import { useLanguage } from '../i18n/useTranslation';
import { connect, getPendingCount } from '../realtime/channel';
import { useUIStore } from '../stores/uiStore';

const RETRY_LOCK_MS = 3_000;
const PENDING_POLL_MS = 500;

/** Says why the live connection is down and how many messages wait for it. */
export function ConnectionBanner() {
  useLanguage();
  const wsState = useUIStore((s) => s.wsState);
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

  if (wsState === 'connected') return null;
  const offline = wsState === 'offline';
  return (
    <div
      className={`connection-banner connection-banner--${offline ? 'offline' : 'reconnecting'}`}
      role="status"
      data-testid="connection-banner"
    >
      <span>
        {offline
          ? `${translate('backendOffline')} · ${translate('wsOfflineFallback')}`
          : translate('wsReconnecting')}
      </span>
      {pending > 0 && (
        <span className="connection-banner__pending" data-testid="pending-count">
          {translateFormat('pendingMessages', { count: pending })}
        </span>
      )}
      <button
        type="button"
        className="button button--small"
        disabled={locked}
        onClick={() => {
          setLocked(true);
          connect();
        }}
      >
        {translate('retryNow')}
      </button>
    </div>
  );
}
