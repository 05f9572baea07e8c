import { useMemo, useState } from 'react';
import { useAuthStore } from '../../api/authStore';
import { MeterBar } from '../../components/MeterBar';
import { translate, translateFormat, type TranslationKey } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { showToast } from '../../stores/toastStore';
import { isRecord } from '../../util/storage';
import { loyaltyApi, type AtRiskUser, type Segment } from './api';
import { COLOURS, Card, Chip, Empty } from './DashboardCards';
import { riskLevel, type Colour } from './rules';
import { SubViewFrame } from './SubViewFrame';
import { usePolledParts, type Loaders } from './usePolledParts';

const LEVELS: Record<'high' | 'medium' | 'low', { key: TranslationKey; colour: Colour }> = {
  high: { key: 'loy_riskHigh', colour: 'red' },
  medium: { key: 'loy_riskMedium', colour: 'yellow' },
  low: { key: 'loy_riskLow', colour: 'green' },
};

interface LoyaltyParts extends Record<string, unknown> {
  dashboard: Record<string, unknown>;
  atRisk: AtRiskUser[];
  segments: Segment[];
}

function npsText(value: unknown): string {
  if (typeof value === 'number' && Number.isFinite(value)) return value.toFixed(1);
  if (isRecord(value)) {
    const inner = value.score ?? value.value;
    return inner === undefined || inner === null ? '—' : String(inner);
  }
  return value === undefined || value === null ? '—' : String(value);
}

function feedbackColour(score: number): string {
  return score >= 8 ? COLOURS.green : score >= 5 ? COLOURS.yellow : COLOURS.red;
}

/** The users' loyalty: score, retention, NPS, users at risk, segments and feedback. */
export function LoyaltyView() {
  useLanguage();
  const isAdmin = useAuthStore((s) => s.user?.role === 'admin');
  // Administrators only: for others these parts are empty without a request.
  const loaders = useMemo<Loaders<LoyaltyParts>>(
    () => ({
      dashboard: loyaltyApi.getDashboard,
      atRisk: isAdmin ? loyaltyApi.getAtRisk : async () => [],
      segments: isAdmin ? loyaltyApi.getSegments : async () => [],
    }),
    [isAdmin],
  );
  const { data, loading, error, reload, setError } = usePolledParts(loaders, translate('loy_loadFailed'));
  const [busy, setBusy] = useState<string | null>(null);
  const [helped, setHelped] = useState<ReadonlySet<string>>(() => new Set());

  const board = data.dashboard;
  const score = Math.min(
    100,
    Math.max(0, typeof board?.overall_score === 'number' ? board.overall_score : 0),
  );
  const retention = Number(board?.retention_rate) || 0;
  const atRisk = data.atRisk ?? [];
  const segments = data.segments ?? [];
  const feedback = (Array.isArray(board?.recent_feedback) ? board.recent_feedback : [])
    .filter(isRecord)
    .slice(0, 6);

  const intervene = async (id: string) => {
    if (busy !== null) return;
    setBusy(id);
    try {
      await loyaltyApi.triggerIntervention(id);
      setHelped((before) => new Set(before).add(id));
      await reload();
    } catch (err) {
      const message = err instanceof Error && err.message ? err.message : translate('loy_loadFailed');
      setError(message);
      showToast(message, 'error');
    } finally {
      setBusy(null);
    }
  };

  if (!board && !loading && !error) return null;
  return (
    <SubViewFrame
      title={translate('loy_title')}
      refreshKey="loy_refresh"
      retryKey="loy_retry"
      loading={loading}
      error={error}
      hasData={board !== undefined}
      onReload={() => void reload()}
      testId="loyalty-view"
    >
      <div className="cs-grid3">
        <Card title={translate('loy_overallScore')}>
          <div className="cs-ring-row">
            <svg viewBox="0 0 36 36" width="72" height="72" aria-hidden="true">
              <circle cx="18" cy="18" r="15.9" fill="none" stroke="rgb(255 255 255 / 5%)" strokeWidth="3" />
              <circle
                cx="18"
                cy="18"
                r="15.9"
                fill="none"
                stroke="rgb(99, 102, 241)"
                strokeWidth="3"
                strokeLinecap="round"
                strokeDasharray={`${score} ${100 - score}`}
                transform="rotate(-90 18 18)"
              />
              <text x="18" y="20.5" textAnchor="middle" className="cs-ring-text">
                {Math.round(score)}
              </text>
            </svg>
            <span className="cs-figure">{score} / 100</span>
          </div>
        </Card>
        <Card title={translate('loy_retentionRate')}>
          <p className="cs-figure">{(retention * 100).toFixed(1)}%</p>
        </Card>
        <Card title={translate('loy_npsScore')}>
          <p className="cs-figure">{npsText(board?.nps_score)}</p>
        </Card>
      </div>
      {isAdmin && (
        <Card
          title={translate('loy_atRiskTitle')}
          action={
            <span className="cs-muted">{translateFormat('loy_atRiskCount', { count: atRisk.length })}</span>
          }
        >
          {atRisk.length === 0 ? (
            <Empty>{translate('loy_noAtRisk')}</Empty>
          ) : (
            <div className="cs-table-wrap">
              <table className="cs-table">
                <thead>
                  <tr>
                    <th scope="col">{translate('loy_colUser')}</th>
                    <th scope="col">{translate('loy_colRiskLevel')}</th>
                    <th scope="col">{translate('loy_colLastActive')}</th>
                    <th scope="col">{translate('loy_colAction')}</th>
                  </tr>
                </thead>
                <tbody>
                  {atRisk.slice(0, 8).map((u) => {
                    const level = LEVELS[riskLevel(u.risk_score)];
                    const done = helped.has(u.user_id);
                    return (
                      <tr key={u.user_id}>
                        <td>{u.username}</td>
                        <td>
                          <Chip colour={level.colour}>{translate(level.key)}</Chip>
                        </td>
                        <td>{u.last_active.slice(0, 10) || '—'}</td>
                        <td>
                          <button
                            type="button"
                            className="button button--ghost button--small"
                            disabled={done || busy === u.user_id}
                            onClick={() => void intervene(u.user_id)}
                          >
                            {done ? '✓ ' : ''}
                            {translate('loy_intervene')}
                          </button>
                        </td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </div>
          )}
        </Card>
      )}
      {isAdmin && (
        <Card title={translate('loy_segmentsTitle')}>
          {segments.length === 0 ? (
            <Empty>{translate('loy_noSegments')}</Empty>
          ) : (
            segments.map((s) => (
              <div key={s.name} className="cs-score">
                <div className="cs-row">
                  <span>
                    {s.name} · {translateFormat('loy_segmentCount', { count: s.count })}
                  </span>
                  <span>
                    {translate('loy_avgScore')} {Number(s.avg_score).toFixed(1)}
                  </span>
                </div>
                <MeterBar percent={Number(s.avg_score)} thin />
              </div>
            ))
          )}
        </Card>
      )}
      <Card title={translate('loy_feedbackTitle')}>
        {feedback.length === 0 ? (
          <Empty>{translate('loy_noFeedback')}</Empty>
        ) : (
          <ul className="cs-list">
            {feedback.map((f, i) => {
              const s = Number(f.score) || 0;
              return (
                <li key={i} className="cs-feedback">
                  <span className="cs-score-badge" style={{ borderColor: feedbackColour(s) }}>
                    {s}
                  </span>
                  <span>
                    {typeof f.comment === 'string' && f.comment ? f.comment : translate('loy_noComment')}
                  </span>
                  <span className="cs-muted">{String(f.timestamp ?? '').slice(0, 16)}</span>
                </li>
              );
            })}
          </ul>
        )}
      </Card>
    </SubViewFrame>
  );
}
