import { useState } from 'react';
import type { ConsciousnessDashboard, WillAction } from '../../api/consciousness';
import { MeterBar } from '../../components/MeterBar';
import { monthDayTime } from '../../components/timeFormat';
import { translate, translateFormat } from '../../i18n';
import { useConsciousnessStore } from '../../stores/consciousnessStore';
import { Card, Chip, Empty } from './DashboardCards';
import { actionTypeColour, trustColour } from './rules';

type Will = ConsciousnessDashboard['will'];

function resultLabel(result: unknown): string {
  if (result === 'approved') return translate('wl_approved');
  if (result === 'rejected') return translate('wl_rejected');
  if (result === 'pending') return translate('wl_pendingStatus');
  return typeof result === 'string' && result ? result : '—';
}

function timeOf(action: WillAction): number {
  const t = Date.parse(String(action.created_at ?? ''));
  return Number.isNaN(t) ? 0 : t;
}

/** Trust, the pending banner and the action history with Allow/Reject on pending rows. */
export function WillCard({ will }: { will: Will }) {
  const [deciding, setDeciding] = useState<string | null>(null);
  const trust = Math.min(1, Math.max(0, Number(will?.trust_level) || 0));
  const pending = Array.isArray(will?.pending_actions) ? will.pending_actions : [];
  const recent = Array.isArray(will?.recent_actions) ? will.recent_actions : [];
  const rows = [...pending.map((a) => ({ ...a, result: 'pending' })), ...recent].sort(
    (a, b) => timeOf(b) - timeOf(a),
  );

  const decide = async (id: string, approve: boolean) => {
    if (deciding !== null) return;
    setDeciding(id);
    const store = useConsciousnessStore.getState();
    try {
      await (approve ? store.approveWillAction(id) : store.rejectWillAction(id));
    } finally {
      setDeciding(null);
    }
  };

  return (
    <Card title={translate('wl_willEngine')} className="cs-will" testId="will-card">
      <div className="cs-row">
        <span>{translate('wl_trustLevel')}</span>
        <span>{Math.round(trust * 100)}%</span>
      </div>
      <MeterBar
        percent={trust * 100}
        colour={`var(--${trustColour(trust)})`}
        label={translate('wl_trustLevel')}
      />
      {pending.length > 0 && (
        <p className="cs-banner" role="status">
          {'\u23F3 '}
          {translateFormat('wl_pendingReview', { count: pending.length })}
        </p>
      )}
      <h4 className="cs-subhead">
        {translate('wl_actionHistory')} ({rows.length})
      </h4>
      {rows.length === 0 ? (
        <Empty>{translate('wl_noActions')}</Empty>
      ) : (
        <ul className="cs-list cs-list--300">
          {rows.map((action) => (
            <li
              key={`${action.id}-${action.result}`}
              className="cs-will__row"
              data-testid="will-row"
              data-result={action.result}
            >
              <div>
                <p>{action.description || action.action}</p>
                <p className="cs-muted">
                  {monthDayTime(action.created_at)}{' '}
                  <Chip colour={actionTypeColour(action.action_type)}>{action.action_type ?? '—'}</Chip>
                </p>
              </div>
              <div className="cs-will__actions">
                {action.result === 'pending' ? (
                  <>
                    <button
                      type="button"
                      className="button button--small"
                      disabled={deciding === action.id}
                      onClick={() => void decide(action.id, true)}
                    >
                      {translate('approve')}
                    </button>
                    <button
                      type="button"
                      className="button button--ghost button--small"
                      disabled={deciding === action.id}
                      onClick={() => void decide(action.id, false)}
                    >
                      {translate('reject')}
                    </button>
                  </>
                ) : (
                  <Chip
                    colour={
                      action.result === 'approved' ? 'green' : action.result === 'rejected' ? 'red' : 'muted'
                    }
                  >
                    {resultLabel(action.result)}
                  </Chip>
                )}
              </div>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}
