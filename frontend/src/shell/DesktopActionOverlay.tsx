import { useCallback, useEffect, useRef, useState } from 'react';
import { MonitorSmartphone } from 'lucide-react';
import { ApiError, apiFetch } from '../api/client';
import { useAuthStore } from '../api/authStore';
import { createRequestGuard, userTicket } from '../api/requestGuard';
import { translate } from '../i18n';
import { useLanguage } from '../i18n/useTranslation';
import { on } from '../realtime/channel';
import { showToast } from '../stores/toastStore';
import {
  addActions,
  formatParams,
  pendingFromAnswer,
  riskOf,
  secondsLeft,
  toPendingAction,
  type PendingDesktopAction,
} from './desktopActions';
import './DesktopActionOverlay.css';

export const PENDING_POLL_MS = 3_000;
const COUNTDOWN_TICK_MS = 250;

const RISK_KEYS = { high: 'hal_riskHigh', medium: 'hal_riskMedium', low: 'hal_riskLow' } as const;

const loadGuard = createRequestGuard();

function errorText(err: unknown): string {
  return err instanceof Error && err.message ? err.message : translate('error');
}

/** Desktop actions awaiting an administrator's confirmation, each with its countdown. */
export function DesktopActionOverlay() {
  const role = useAuthStore((s) => s.user?.role);
  if (role !== 'admin') return null;
  return <PendingDesktopActions />;
}

function PendingDesktopActions() {
  useLanguage();
  const [actions, setActions] = useState<PendingDesktopAction[]>([]);
  const [now, setNow] = useState(() => Date.now());
  const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
  const autoRejected = useRef(new Set<string>());

  const remove = useCallback((id: string) => setActions((list) => list.filter((a) => a.id !== id)), []);

  const load = useCallback(async () => {
    const ticket = loadGuard.begin();
    try {
      const answer = await apiFetch<unknown>('/api/desktop/control/pending');
      if (!ticket.isCurrent()) return;
      const listed = pendingFromAnswer(answer);
      const ids = new Set(listed.map((a) => a.id));
      // The backend stops listing an action once its time is up; its card stays for the automatic reject.
      setActions((previous) => [
        ...listed,
        ...previous.filter(
          (a) =>
            !ids.has(a.id) && secondsLeft(a.expires_at, Date.now()) === 0 && !autoRejected.current.has(a.id),
        ),
      ]);
    } catch (err) {
      console.warn('[desktop-control] pending list failed', err);
    }
  }, []);

  const decide = useCallback(
    async (action: PendingDesktopAction, verb: 'confirm' | 'reject', automatic = false) => {
      const ticket = userTicket();
      setBusy((s) => new Set(s).add(action.id));
      try {
        await apiFetch(`/api/desktop/control/${verb}/${encodeURIComponent(action.id)}`, { method: 'POST' });
        if (ticket.isCurrent()) remove(action.id);
      } catch (err) {
        if (!ticket.isCurrent()) return;
        if (verb === 'reject' && err instanceof ApiError && err.status === 404) {
          remove(action.id);
          return;
        }
        showToast(errorText(err), 'error');
        // An expired action cannot come back; its card goes after the one attempt.
        if (automatic) remove(action.id);
      } finally {
        setBusy((s) => {
          const next = new Set(s);
          next.delete(action.id);
          return next;
        });
      }
    },
    [remove],
  );

  useEffect(() => {
    void load();
    return on('desktop-action-pending', (message) => {
      setActions((list) => addActions(list, [toPendingAction(message)]));
    });
  }, [load]);

  const anyPending = actions.length > 0;

  // The list is refreshed while anything is pending; the countdown ticks meanwhile.
  useEffect(() => {
    if (!anyPending) return;
    const poll = setInterval(() => void load(), PENDING_POLL_MS);
    const tick = setInterval(() => setNow(Date.now()), COUNTDOWN_TICK_MS);
    return () => {
      clearInterval(poll);
      clearInterval(tick);
    };
  }, [anyPending, load]);

  // At zero an action is rejected automatically, once.
  useEffect(() => {
    for (const action of actions) {
      if (secondsLeft(action.expires_at, now) > 0 || autoRejected.current.has(action.id)) continue;
      autoRejected.current.add(action.id);
      void decide(action, 'reject', true);
    }
  }, [actions, now, decide]);

  if (!anyPending) return null;

  return (
    <div
      className="dc-overlay"
      role="region"
      aria-label={translate('dcActionPending')}
      data-testid="desktop-actions"
    >
      {actions.map((action) => {
        const risk = riskOf(action.action);
        const left = secondsLeft(action.expires_at, now);
        const params = formatParams(action.params);
        const pending = busy.has(action.id);
        return (
          <article
            key={action.id}
            className={`dc-card dc-card--${risk}`}
            data-testid="desktop-action"
            data-action-id={action.id}
            data-risk={risk}
            aria-label={`${translate('dcActionPending')}: ${action.action}`}
          >
            <header className="dc-card__head">
              <MonitorSmartphone size={16} aria-hidden />
              <span className="dc-card__title">{translate('dcActionPending')}</span>
              <span className={`dc-risk dc-risk--${risk}`} data-testid="desktop-action-risk">
                {translate(RISK_KEYS[risk])}
              </span>
            </header>
            <div className="dc-card__action">
              <code>{action.action}</code>
            </div>
            {params && <div className="dc-card__params">{params}</div>}
            <div className="dc-card__foot">
              <span
                className={`dc-countdown${left <= 5 ? ' dc-countdown--low' : ''}`}
                role="timer"
                data-testid="desktop-action-countdown"
              >
                {left > 0 ? `${left}s` : translate('dcActionTimeout')}
              </span>
              <button
                type="button"
                className="dc-button dc-button--reject"
                disabled={pending}
                onClick={() => void decide(action, 'reject')}
              >
                {translate('dcRejectAction')}
              </button>
              <button
                type="button"
                className="dc-button dc-button--confirm"
                disabled={pending || left === 0}
                onClick={() => void decide(action, 'confirm')}
              >
                {translate('dcConfirmAction')}
              </button>
            </div>
          </article>
        );
      })}
    </div>
  );
}
