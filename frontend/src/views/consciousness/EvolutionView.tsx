import { useState } from 'react';
import { MeterBar } from '../../components/MeterBar';
import { monthDayTime } from '../../components/timeFormat';
import { translate, translateFormat, type TranslationKey } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { showToast } from '../../stores/toastStore';
import { isRecord } from '../../util/storage';
import { evolutionApi } from './api';
import { COLOURS, Card, Empty } from './DashboardCards';
import { EVOLUTION_DIMENSIONS, dimensionFigures, evolutionStageLabel, firstText, historyText } from './rules';
import { SubViewFrame } from './SubViewFrame';
import { usePolledParts } from './usePolledParts';

type Json = Record<string, unknown>;
type Control = 'pause' | 'resume' | 'reset';

const loaders = {
  profile: evolutionApi.getProfile,
  understanding: evolutionApi.getUnderstanding,
  capability: evolutionApi.getCapability,
  character: evolutionApi.getCharacter,
  memory: evolutionApi.getMemory,
  loyalty: evolutionApi.getLoyalty,
  milestones: evolutionApi.getMilestones,
  history: evolutionApi.getHistory,
};

const CONTROLS: ReadonlyArray<{ key: Control; label: TranslationKey; className: string }> = [
  { key: 'pause', label: 'evPause', className: 'cs-control--amber' },
  { key: 'resume', label: 'evResume', className: 'cs-control--green' },
  { key: 'reset', label: 'evReset', className: 'cs-control--red' },
];

/** The five dimensions, milestones, history and the controls of the entity's growth. */
export function EvolutionView() {
  useLanguage();
  const { data, loading, error, reload, setError } = usePolledParts(loaders, translate('loadFailed'));
  const [asking, setAsking] = useState<Control | null>(null);
  const [running, setRunning] = useState(false);

  const profile: Json | undefined = data.profile;
  const traits = isRecord(profile?.traits) ? profile.traits : {};
  const name = firstText(traits, ['name']) || firstText(profile, ['name']) || 'Zorvi';
  const level = Math.floor(Number(profile?.overall_level ?? profile?.level ?? 0) || 0);
  const interactions = Number(profile?.total_interactions ?? profile?.experience ?? 0) || 0;
  const milestones = data.milestones ?? [];
  const entries = data.history?.entries ?? [];

  const run = async (control: Control) => {
    setRunning(true);
    try {
      await evolutionApi[control]();
      await reload();
    } catch (err) {
      const message = err instanceof Error && err.message ? err.message : translate('operationFailed');
      setError(message);
      showToast(message, 'error');
    } finally {
      setRunning(false);
      setAsking(null);
    }
  };

  return (
    <SubViewFrame
      title={translate('dimensionEvolution')}
      refreshKey="refresh"
      retryKey="retry"
      loading={loading}
      error={error}
      hasData={profile !== undefined}
      onReload={() => void reload()}
      testId="evolution-view"
    >
      <Card title={name}>
        <dl className="cs-cells">
          <div>
            <dt>{translate('evName')}</dt>
            <dd>{name}</dd>
          </div>
          <div>
            <dt>{translate('evStage')}</dt>
            <dd>{evolutionStageLabel(profile?.stage)}</dd>
          </div>
          <div>
            <dt>{translate('evLevel')}</dt>
            <dd>Lv.{level}</dd>
          </div>
          <div>
            <dt>{translate('evInteractions')}</dt>
            <dd>{interactions}</dd>
          </div>
        </dl>
      </Card>
      <div className="cs-grid5">
        {EVOLUTION_DIMENSIONS.map((dim) => {
          const f = dimensionFigures(data[dim.key as keyof typeof data]);
          return (
            <Card
              key={dim.key}
              title={translate(dim.label)}
              action={<span className="cs-accent">{f.corner}</span>}
            >
              <MeterBar
                percent={f.bar}
                colour={COLOURS[dim.colour]}
                faded={f.faded}
                label={translate(dim.label)}
              />
              <p className="cs-muted">{f.caption}</p>
            </Card>
          );
        })}
      </div>
      <div className="cs-columns cs-columns--even">
        <Card title={translate('milestones')}>
          {milestones.length === 0 ? (
            <Empty>{translate('noMilestones')}</Empty>
          ) : (
            <ul className="cs-list">
              {milestones.map((m, i) => (
                <li key={m.id || i} className="cs-milestone" data-achieved={m.achieved}>
                  <span className={m.achieved ? 'cs-check cs-check--on' : 'cs-check'} aria-hidden="true">
                    {m.achieved ? '✓' : ''}
                  </span>
                  <div>
                    <p>{String(m.name ?? '')}</p>
                    <p className="cs-muted">{String(m.description ?? '')}</p>
                    {m.achieved_at && <p className="cs-muted">{monthDayTime(m.achieved_at)}</p>}
                  </div>
                </li>
              ))}
            </ul>
          )}
        </Card>
        <Card title={translate('evolutionControl')}>
          <div className="cs-controls">
            {CONTROLS.map((c) =>
              asking === c.key ? (
                <div key={c.key} className="cs-ask" role="group" aria-label={translate(c.label)}>
                  <p>{translateFormat('confirmActionQ', { action: translate(c.label) })}</p>
                  {c.key === 'reset' && <p className="cs-warn">{translate('evResetLoss')}</p>}
                  <div className="cs-actions">
                    <button
                      type="button"
                      className="button button--small"
                      disabled={running}
                      onClick={() => void run(c.key)}
                    >
                      {translate('confirm')}
                    </button>
                    <button
                      type="button"
                      className="button button--ghost button--small"
                      onClick={() => setAsking(null)}
                    >
                      {translate('cancel')}
                    </button>
                  </div>
                </div>
              ) : (
                <button
                  key={c.key}
                  type="button"
                  className={`button button--ghost cs-control ${c.className}`}
                  disabled={running}
                  onClick={() => setAsking(c.key)}
                >
                  {translate(c.label)}
                </button>
              ),
            )}
          </div>
        </Card>
      </div>
      <Card title={translate('evolutionTimeline')}>
        {entries.length === 0 ? (
          <Empty>{translate('noEvolutionHistory')}</Empty>
        ) : (
          <ol className="cs-list cs-list--300" data-testid="evolution-history">
            {entries.map((entry, i) => (
              <li key={String(entry.id ?? i)}>
                <p>{historyText(entry)}</p>
                {typeof entry.evidence === 'string' && entry.evidence && (
                  <p className="cs-muted">{entry.evidence}</p>
                )}
                <p className="cs-muted">{monthDayTime(entry.created_at ?? entry.timestamp ?? '')}</p>
              </li>
            ))}
          </ol>
        )}
      </Card>
    </SubViewFrame>
  );
}
