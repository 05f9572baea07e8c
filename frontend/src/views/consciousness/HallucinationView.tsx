import { useState } from 'react';
import { useAuthStore } from '../../api/authStore';
import { MeterBar } from '../../components/MeterBar';
import { monthDayTime } from '../../components/timeFormat';
import { translate, type TranslationKey } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { isRecord } from '../../util/storage';
import { hallucinationApi, type HallucinationSettings } from './api';
import { COLOURS, Card, Chip, Empty } from './DashboardCards';
import { domainRiskRows, firstText, riskLevel, riskPercent, type Colour } from './rules';
import { SubViewFrame } from './SubViewFrame';
import { usePolledParts } from './usePolledParts';

const LEVELS: Record<'high' | 'medium' | 'low', { key: TranslationKey; colour: Colour }> = {
  high: { key: 'hal_riskHigh', colour: 'red' },
  medium: { key: 'hal_riskMedium', colour: 'amber' },
  low: { key: 'hal_riskLow', colour: 'green' },
};

const HISTORY_ROWS = 50;

const loaders = {
  stats: hallucinationApi.getStats,
  risk: hallucinationApi.getDomainRisk,
  history: hallucinationApi.getHistory,
  settings: hallucinationApi.getSettings,
};

function storedSensitivity(settings: HallucinationSettings | undefined): number {
  const value = settings?.sensitivity;
  return typeof value === 'number' && Number.isFinite(value) ? value : 0.5;
}

/** Statistics and settings of the check of replies for invented facts. */
export function HallucinationView() {
  useLanguage();
  const isAdmin = useAuthStore((s) => s.user?.role === 'admin');
  const { data, loading, error, reload, setError } = usePolledParts(loaders, translate('hal_loadFailed'));
  const [savedSettings, setSavedSettings] = useState<HallucinationSettings | null>(null);
  // What the user is moving; a poll never overwrites it (only a save clears it).
  const [draft, setDraft] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);

  const settings = savedSettings ?? data.settings;
  const stored = storedSensitivity(settings);
  const slider = draft ?? stored;
  const stats = data.stats;
  const rows = domainRiskRows(data.risk);
  const history = (data.history ?? []).slice(0, HISTORY_ROWS);

  const save = async () => {
    setSaving(true);
    try {
      const reply = await hallucinationApi.updateSettings({ sensitivity: slider });
      setSavedSettings(reply);
      setDraft(null);
    } catch (err) {
      setError(err instanceof Error ? err.message : translate('operationFailed'));
    } finally {
      setSaving(false);
    }
  };

  return (
    <SubViewFrame
      title={translate('hal_title')}
      refreshKey="hal_refresh"
      retryKey="hal_retry"
      loading={loading}
      error={error}
      hasData={stats !== undefined}
      onReload={() => void reload()}
      testId="hallucination-view"
    >
      <div className="cs-grid3">
        <Card title={translate('hal_totalDetections')}>
          <p className="cs-figure">{stats?.total_detections ?? 0}</p>
        </Card>
        <Card title={translate('hal_accuracyRate')}>
          <p className="cs-figure">{Math.round((stats?.accuracy_rate ?? 0) * 100)}%</p>
          <MeterBar percent={(stats?.accuracy_rate ?? 0) * 100} colour={COLOURS.green} thin />
        </Card>
        <Card title={translate('hal_riskDomains')}>
          <p className="cs-figure">{rows.length}</p>
        </Card>
      </div>
      <Card title={translate('hal_domainRiskMap')}>
        {rows.length === 0 ? (
          <Empty>{translate('hal_noDomainRisk')}</Empty>
        ) : (
          rows.map(({ domain, risk }) => {
            const level = LEVELS[riskLevel(risk)];
            const percent = riskPercent(risk);
            return (
              <div key={domain} className="cs-domain" data-testid="domain-row">
                <span>{domain}</span>
                <Chip colour={level.colour}>{translate(level.key)}</Chip>
                <MeterBar percent={percent} colour={COLOURS[level.colour]} thin />
                <span>{percent}%</span>
              </div>
            );
          })
        )}
      </Card>
      <Card title={translate('hal_historyTitle')}>
        {history.length === 0 ? (
          <Empty>{translate('hal_noHistory')}</Empty>
        ) : (
          <div className="cs-table-wrap">
            <table className="cs-table">
              <thead>
                <tr>
                  <th scope="col">{translate('hal_colTime')}</th>
                  <th scope="col">{translate('hal_colContent')}</th>
                  <th scope="col">{translate('hal_colResult')}</th>
                  <th scope="col">{translate('hal_colConfidence')}</th>
                </tr>
              </thead>
              <tbody>
                {history.map((event, i) => {
                  const e = isRecord(event) ? event : {};
                  const flagged = (e.is_hallucination ?? e.detected) === true;
                  return (
                    <tr key={String(e.id ?? i)}>
                      <td>{e.timestamp ? monthDayTime(e.timestamp) : '—'}</td>
                      <td>{firstText(e, ['text', 'content', 'description']) || '—'}</td>
                      <td>
                        <Chip colour={flagged ? 'red' : 'green'}>
                          {translate(flagged ? 'hal_hallucination' : 'hal_normal')}
                        </Chip>
                      </td>
                      <td>{Math.round((Number(e.confidence) || 0) * 100)}%</td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
        )}
      </Card>
      <Card title={translate('hal_settingsTitle')}>
        <div className="cs-row">
          <span>{translate('hal_sensitivity')}</span>
          <span data-testid="sensitivity-value">{Math.round(slider * 100)}%</span>
        </div>
        <input
          type="range"
          min={0}
          max={1}
          step={0.01}
          value={slider}
          disabled={!isAdmin}
          aria-label={translate('hal_sensitivityAria')}
          className="cs-range"
          onChange={(e) => setDraft(Number(e.target.value))}
          data-testid="sensitivity"
        />
        <div className="cs-row cs-muted">
          <span>{translate('hal_loose')}</span>
          <span>{translate('hal_strict')}</span>
        </div>
        <div className="cs-row">
          <span>{translate('hal_autoCorrect')}</span>
          <span>{translate(settings?.auto_correct ? 'hal_enabled' : 'hal_disabled')}</span>
        </div>
        {isAdmin && slider !== stored && (
          <button
            type="button"
            className="button button--small"
            disabled={saving}
            onClick={() => void save()}
          >
            {translate(saving ? 'hal_saving' : 'hal_saveSettings')}
          </button>
        )}
      </Card>
    </SubViewFrame>
  );
}
