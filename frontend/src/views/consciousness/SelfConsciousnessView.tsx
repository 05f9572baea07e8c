import { useState } from 'react';
import { MeterBar } from '../../components/MeterBar';
import { monthDayTime } from '../../components/timeFormat';
import { TabRow } from '../../components/TabRow';
import { hasTranslation, translate, translateFormat, type TranslationKey } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { showToast } from '../../stores/toastStore';
import { isRecord } from '../../util/storage';
import { selfApi } from './api';
import { COLOURS, Card, Chip, Empty } from './DashboardCards';
import { firstText } from './rules';
import { SubViewFrame } from './SubViewFrame';
import { usePolledParts } from './usePolledParts';

type Json = Record<string, unknown>;
type Tab = 'concept' | 'monitor' | 'reflect' | 'evolve';

const loaders = {
  profile: selfApi.getProfile,
  state: selfApi.getState,
  capabilities: selfApi.getCapabilities,
  emotions: selfApi.getEmotions,
  reflections: selfApi.getReflections,
  report: selfApi.getEvolutionReport,
  log: selfApi.getEvolutionLog,
};

const STAGES: Record<string, TranslationKey> = {
  nascent: 'sc_stage_nascent',
  birth: 'sc_stage_nascent',
  growing: 'sc_stage_growing',
  toddler: 'sc_stage_growing',
  growth: 'sc_stage_growing',
  mature: 'sc_stage_mature',
  maturity: 'sc_stage_mature',
  evolved: 'sc_stage_evolved',
  mastery: 'sc_stage_evolved',
  unknown: 'sc_stage_unknown',
  inactive: 'sc_stage_inactive',
};

const percentOf = (value: unknown) => Math.round((Number(value) || 0) * 100);

function capabilityText(value: unknown): string {
  if (typeof value === 'number') return `${Math.round(value * 100)}%`;
  if (value !== null && typeof value === 'object') return JSON.stringify(value);
  return String(value);
}

function emotionRows(emotions: Json | undefined): Array<[string, number]> {
  if (!emotions) return [];
  const source = isRecord(emotions.state)
    ? emotions.state
    : Object.fromEntries(
        Object.entries(emotions).filter(
          ([k]) => !['status', 'timestamp', 'prompt_addon', 'state'].includes(k),
        ),
      );
  return Object.entries(source).filter((e): e is [string, number] => typeof e[1] === 'number');
}

function emotionLabel(name: string): string {
  const key = `sc_emotion_${name}`;
  return hasTranslation(key) ? translate(key) : name;
}

/** How the entity sees itself: concept, monitoring, reflections and evolution. */
export function SelfConsciousnessView() {
  useLanguage();
  const { data, loading, error, reload, setError } = usePolledParts(loaders, translate('sc_load_failed'));
  const [tab, setTab] = useState<Tab>('concept');
  const [reflecting, setReflecting] = useState(false);

  const profile = data.profile;
  const state = data.state ?? {};
  const capabilities = Object.entries(data.capabilities ?? {}).filter(([k]) => k !== 'status');
  const emotions = emotionRows(data.emotions);
  const reflections = (data.reflections ?? []).filter(isRecord);
  const report = data.report;
  const log = (data.log ?? []).filter(isRecord);

  const fail = (err: unknown, fallback: TranslationKey) => {
    const message = err instanceof Error && err.message ? err.message : translate(fallback);
    setError(message);
    showToast(message, 'error');
  };

  const reflect = async () => {
    setReflecting(true);
    try {
      await selfApi.reflect({ depth: 'normal' });
      await reload();
    } catch (err) {
      fail(err, 'sc_reflect_failed');
    } finally {
      setReflecting(false);
    }
  };

  const remove = async (id: string) => {
    if (!window.confirm(translate('confirmDelete'))) return;
    try {
      await selfApi.deleteReflection(id);
      await reload();
    } catch (err) {
      fail(err, 'operationFailed');
    }
  };

  const tabs: Array<{ id: Tab; label: string }> = [
    { id: 'concept', label: translate('sc_tab_concept') },
    { id: 'monitor', label: translate('sc_tab_monitor') },
    { id: 'reflect', label: translate('sc_tab_reflect') },
    { id: 'evolve', label: translate('sc_tab_evolve') },
  ];

  return (
    <SubViewFrame
      title={translate('sc_title')}
      refreshKey="sc_refresh"
      retryKey="sc_retry"
      loading={loading}
      error={error}
      hasData={profile !== undefined}
      onReload={() => void reload()}
      testId="self-view"
    >
      <TabRow items={tabs} selected={tab} onSelect={setTab} label={translate('sc_title')} idPrefix="sc-tab" />
      {tab === 'concept' && (
        <>
          <Card title={translate('sc_identity_profile')}>
            <dl className="cs-cells">
              <div>
                <dt>{translate('sc_label_id')}</dt>
                <dd>{String(profile?.id ?? '—')}</dd>
              </div>
              <div>
                <dt>{translate('sc_label_awareness_level')}</dt>
                <dd className="cs-accent">{String(profile?.awareness_level ?? '—')}</dd>
              </div>
              <div>
                <dt>{translate('sc_label_emotional_depth')}</dt>
                <dd>{String(profile?.emotional_depth ?? '—')}</dd>
              </div>
              <div>
                <dt>{translate('sc_label_mode')}</dt>
                <dd>{String(state.mode ?? '—')}</dd>
              </div>
            </dl>
          </Card>
          <Card title={translate('sc_capability_list')}>
            {capabilities.length === 0 ? (
              <Empty>{translate('sc_no_capability_data')}</Empty>
            ) : (
              capabilities.map(([name, value]) => (
                <div key={name} className="cs-row">
                  <span>{name}</span>
                  <span>{capabilityText(value)}</span>
                </div>
              ))
            )}
          </Card>
        </>
      )}
      {tab === 'monitor' && (
        <>
          <Card title={translate('sc_state_assessment')}>
            <div className="cs-row">
              <span>{translate('sc_label_awareness')}</span>
              <span>{percentOf(state.awareness)}%</span>
            </div>
            <MeterBar percent={percentOf(state.awareness)} label={translate('sc_label_awareness')} />
            <div className="cs-row">
              <span>{translate('sc_label_mode')}</span>
              <span>{String(state.mode ?? '—')}</span>
            </div>
          </Card>
          <Card title={translate('sc_emotional_state')}>
            {emotions.length === 0 ? (
              <Empty>{translate('sc_no_emotion_data')}</Empty>
            ) : (
              emotions.map(([name, value]) => (
                <div key={name} className="cs-score">
                  <div className="cs-row">
                    <span>{emotionLabel(name)}</span>
                    <span>{percentOf(value)}%</span>
                  </div>
                  <MeterBar percent={percentOf(value)} colour={COLOURS.rose} thin />
                </div>
              ))
            )}
          </Card>
        </>
      )}
      {tab === 'reflect' && (
        <Card
          title={translate('sc_reflection_records')}
          action={
            <button
              type="button"
              className="button button--small"
              disabled={reflecting}
              onClick={() => void reflect()}
            >
              {translate(reflecting ? 'sc_reflecting' : 'sc_new_reflection')}
            </button>
          }
        >
          <p className="cs-note">{translate('installationShared')}</p>
          {reflections.length === 0 ? (
            <Empty>{translate('sc_no_reflections')}</Empty>
          ) : (
            <ul className="cs-list cs-list--500">
              {reflections.map((r, i) => (
                <li key={String(r.id ?? i)} data-testid="reflection">
                  <div className="cs-row">
                    <Chip colour="accent">{firstText(r, ['reflection_type', 'type']) || '—'}</Chip>
                    <span className="cs-muted">{monthDayTime(r.created_at)}</span>
                  </div>
                  <p>{firstText(r, ['what_happened', 'content'])}</p>
                  {firstText(r, ['why']) && (
                    <p className="cs-muted">{translateFormat('sc_reason_prefix', { reason: r.why })}</p>
                  )}
                  {firstText(r, ['action_taken']) && (
                    <p className="cs-muted">
                      {translateFormat('sc_action_prefix', { action: r.action_taken })}
                    </p>
                  )}
                  {r.id !== undefined && (
                    <button
                      type="button"
                      className="button button--ghost button--small"
                      onClick={() => void remove(String(r.id))}
                    >
                      {translate('delete')}
                    </button>
                  )}
                </li>
              ))}
            </ul>
          )}
        </Card>
      )}
      {tab === 'evolve' && (
        <>
          <Card title={translate('sc_evolution_report')}>
            {!report ? (
              <Empty>{translate('sc_no_evolution_report')}</Empty>
            ) : (
              <>
                <div className="cs-row">
                  <span>{translate('sc_label_stage')}</span>
                  <span>
                    {typeof report.stage === 'string' && STAGES[report.stage]
                      ? translate(STAGES[report.stage]!)
                      : String(report.stage ?? '—')}
                  </span>
                </div>
                <div className="cs-row">
                  <span>{translate('sc_label_progress')}</span>
                  <span>{percentOf(report.progress)}%</span>
                </div>
                <MeterBar percent={percentOf(report.progress)} thin />
                <h4 className="cs-subhead">{translate('sc_improvements')}</h4>
                <ul className="cs-list">
                  {(Array.isArray(report.improvements) ? report.improvements : []).map((item, i) => (
                    <li key={i}>{firstText(item, ['description', 'name']) || JSON.stringify(item)}</li>
                  ))}
                </ul>
              </>
            )}
          </Card>
          <Card title={translate('sc_evolution_log')}>
            {log.length === 0 ? (
              <Empty>{translate('sc_no_evolution_log')}</Empty>
            ) : (
              <ul className="cs-list cs-list--300">
                {log.map((entry, i) => (
                  <li key={String(entry.id ?? i)}>
                    <p>
                      {firstText(entry, ['evolution_type', 'event', 'type', 'description']) ||
                        translate('sc_evolution_default')}
                    </p>
                    {typeof entry.impact_score === 'number' && (
                      <p className="cs-muted">
                        {translateFormat('sc_impact_prefix', { score: entry.impact_score.toFixed(2) })}
                      </p>
                    )}
                    <p className="cs-muted">{monthDayTime(entry.created_at ?? entry.timestamp ?? '')}</p>
                  </li>
                ))}
              </ul>
            )}
          </Card>
        </>
      )}
    </SubViewFrame>
  );
}
