import { useEffect, useState } from 'react';
import { useAuthStore } from '../../api/authStore';
import { apiFetch } from '../../api/client';
import { createRequestGuard } from '../../api/requestGuard';
import { translate, translateFormat } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { isRecord } from '../../util/storage';

const routingGuard = createRequestGuard();
const statusGuard = createRequestGuard();

interface ModelStatus {
  name: string;
  state: string;
  failures: number;
  retryAfter: number | null;
}

function routingEntries(answer: unknown): Array<[string, string]> {
  const list = Array.isArray(answer)
    ? answer
    : isRecord(answer) && Array.isArray(answer.routes)
      ? answer.routes
      : isRecord(answer) && Array.isArray(answer.entries)
        ? answer.entries
        : [];
  return list
    .filter(isRecord)
    .slice(0, 6)
    .map((e) => [
      String(e.model ?? e.name ?? e.route ?? '?'),
      String(e.count ?? e.requests ?? e.calls ?? ''),
    ]);
}

function modelStatuses(answer: unknown): ModelStatus[] {
  const models = isRecord(answer) && isRecord(answer.models) ? answer.models : isRecord(answer) ? answer : {};
  return Object.entries(models)
    .filter((entry): entry is [string, Record<string, unknown>] => isRecord(entry[1]))
    .map(([name, s]) => {
      const breaker = isRecord(s.circuit_breaker) ? s.circuit_breaker : s;
      const quarantine = isRecord(s.quarantine) ? s.quarantine : null;
      return {
        name,
        state: String(breaker.state ?? 'closed'),
        failures: Number(breaker.failure_count ?? breaker.failures ?? 0) || 0,
        retryAfter:
          quarantine && typeof quarantine.retry_after_seconds === 'number'
            ? quarantine.retry_after_seconds
            : null,
      };
    });
}

export function SystemSection() {
  useLanguage();
  const isAdmin = useAuthStore((s) => s.user?.role === 'admin');
  const [routes, setRoutes] = useState<Array<[string, string]>>([]);
  const [statuses, setStatuses] = useState<ModelStatus[]>([]);
  useEffect(() => {
    const ticket = routingGuard.begin();
    apiFetch<unknown>('/api/token/routing/analytics')
      .then((a) => ticket.isCurrent() && setRoutes(routingEntries(a)))
      .catch(() => undefined);
  }, []);
  useEffect(() => {
    if (!isAdmin) return;
    const ticket = statusGuard.begin();
    apiFetch<unknown>('/api/admin/models/status')
      .then((a) => ticket.isCurrent() && setStatuses(modelStatuses(a)))
      .catch(() => undefined);
  }, [isAdmin]);
  return (
    <div className="panel-section" data-testid="panel-system">
      <h3 className="panel-subtitle">{translate('routingRules')}</h3>
      {routes.length === 0 ? (
        <p className="panel-empty">{translate('noRoutingData')}</p>
      ) : (
        <ul className="panel-list">
          {routes.map(([name, count]) => (
            <li key={name}>
              <span>{name}</span>
              <span className="panel-list__detail">{count}</span>
            </li>
          ))}
        </ul>
      )}
      {isAdmin && (
        <>
          <h3 className="panel-subtitle">{translate('models')}</h3>
          {statuses.length === 0 ? (
            <p className="panel-empty">{translate('noCircuitData')}</p>
          ) : (
            <ul className="panel-list">
              {statuses.map((s) => (
                <li key={s.name}>
                  <span>{s.name}</span>
                  <span
                    className={`panel-list__detail state state--${s.state === 'closed' ? 'ok' : s.state === 'open' ? 'error' : 'warning'}`}
                  >
                    {s.retryAfter !== null
                      ? `${translate('credentialQuarantined')} · ${translateFormat('retryAfterSeconds', { seconds: s.retryAfter })}`
                      : `${s.state} · ${translate('failures')}: ${s.failures}`}
                  </span>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </div>
  );
}
