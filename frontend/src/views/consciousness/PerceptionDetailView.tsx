import { useRef, useState, type ChangeEvent } from 'react';
import { MeterBar } from '../../components/MeterBar';
import { translate } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { isRecord } from '../../util/storage';
import { perceptionApi, type TouchEnvironment, type TouchSystem } from './api';
import { Card, Empty } from './DashboardCards';
import { firstText, imageAccepted } from './rules';
import { SubViewFrame } from './SubViewFrame';
import { usePolledParts } from './usePolledParts';

type Json = Record<string, unknown>;

const loaders = {
  recent: perceptionApi.getVisionRecent,
  visionMemory: perceptionApi.getVisionMemory,
  speakers: perceptionApi.getSpeakers,
  hearingMemory: perceptionApi.getHearingMemory,
  system: perceptionApi.getTouchSystem,
  environment: perceptionApi.getTouchEnvironment,
};

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    reader.readAsDataURL(file);
  });
}

function Metric({ label, value }: { label: string; value: unknown }) {
  const n = Math.min(100, Math.max(0, Number(value) || 0));
  const colour = n > 80 ? 'var(--error)' : n > 60 ? 'var(--warning)' : 'var(--success)';
  return (
    <div className="cs-metric">
      <div className="cs-row">
        <span>{label}</span>
        <span>{n.toFixed(1)}%</span>
      </div>
      <MeterBar percent={n} colour={colour} label={label} />
    </div>
  );
}

/** The senses in detail: vision with image analysis, hearing, touch and their fusion. */
export function PerceptionDetailView() {
  useLanguage();
  const { data, loading, error, reload, setError } = usePolledParts(
    loaders,
    translate('perception_loadFailed'),
    {
      clearOnFailure: true,
    },
  );
  const [analysing, setAnalysing] = useState(false);
  const [result, setResult] = useState<Json | null>(null);
  const [uploadError, setUploadError] = useState<string | null>(null);
  const picker = useRef<HTMLInputElement>(null);

  const recent = data.recent ?? [];
  const memory: Json = data.visionMemory ?? {};
  const memoryItems = Array.isArray(memory.items) ? memory.items.filter(isRecord) : [];
  const speakers = (data.speakers ?? []).filter(isRecord);
  const hearing: Json = data.hearingMemory ?? {};
  const system: TouchSystem | undefined = data.system;
  const env: TouchEnvironment | undefined = data.environment;
  const last = result ?? (isRecord(recent[0]) ? recent[0] : null);

  const onFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    setUploadError(null);
    if (!imageAccepted(file.size)) {
      setUploadError(translate('perception_loadFailed'));
      return;
    }
    setAnalysing(true);
    try {
      const image = await readAsDataUrl(file);
      setResult(await perceptionApi.analyzeVision({ image }));
      await reload();
    } catch (err) {
      const message = err instanceof Error && err.message ? err.message : translate('perception_loadFailed');
      setUploadError(message);
      setError(message);
    } finally {
      setAnalysing(false);
    }
  };

  const envReported = env && (env.temperature > 0 || env.humidity > 0);

  return (
    <SubViewFrame
      title={translate('perception_title')}
      refreshKey="perception_refresh"
      retryKey="perception_retry"
      loading={loading}
      error={error}
      hasData={system !== undefined}
      onReload={() => void reload()}
      testId="perception-view"
    >
      <div className="cs-grid3">
        <Card title={translate('perception_vision')}>
          <div className="cs-row">
            <span>{translate('perception_recentAnalysis')}</span>
            <strong>{recent.length}</strong>
          </div>
          <div className="cs-row">
            <span>{translate('perception_memoryItems')}</span>
            <strong>{Number(memory.entries) || 0}</strong>
          </div>
          {memoryItems.length > 0 && (
            <>
              <h4 className="cs-subhead">{translate('perception_recentMemory')}</h4>
              <ul className="cs-list">
                {memoryItems.slice(0, 3).map((item, i) => (
                  <li key={String(item.id ?? i)}>
                    <p>{String(item.description ?? '')}</p>
                    <p className="cs-muted">
                      {(Array.isArray(item.tags) ? item.tags : []).slice(0, 3).map(String).join(' · ')}
                    </p>
                  </li>
                ))}
              </ul>
            </>
          )}
          {last && (
            <p className="cs-result" data-testid="vision-result">
              {firstText(last, ['description', 'scene'])}
            </p>
          )}
          <input
            ref={picker}
            type="file"
            accept="image/*"
            hidden
            onChange={(e) => void onFile(e)}
            data-testid="vision-file"
          />
          <button
            type="button"
            className="button button--small"
            disabled={analysing}
            onClick={() => picker.current?.click()}
          >
            {translate(analysing ? 'perception_systemLoading' : 'perception_uploadImage')}
          </button>
          {uploadError && (
            <p className="cs-error" role="alert">
              {uploadError}
            </p>
          )}
        </Card>
        <Card title={translate('perception_hearing')}>
          <div className="cs-row">
            <span>{translate('perception_speakers')}</span>
            <strong>{speakers.length}</strong>
          </div>
          {speakers.length === 0 ? (
            <Empty>{translate('perception_noSpeakers')}</Empty>
          ) : (
            <ul className="cs-list">
              {speakers.slice(0, 5).map((s, i) => (
                <li key={String(s.id ?? i)} className="cs-row">
                  <span>
                    {typeof s.name === 'string' && s.name
                      ? s.name
                      : `Speaker-${String(s.id ?? '').slice(0, 6)}`}
                  </span>
                  <span className="cs-muted">
                    {Number(s.sample_count) || 0} {translate('perception_samples')}
                  </span>
                </li>
              ))}
            </ul>
          )}
          <div className="cs-row">
            <span>{translate('perception_recentTranscriptions')}</span>
            <strong>{typeof hearing.count === 'number' ? hearing.count : 0}</strong>
          </div>
          <div className="cs-row">
            <span>{translate('perception_emotionDetection')}</span>
            <span className={hearing.emotion_active ? 'cs-badge cs-badge--on' : 'cs-badge'}>
              {translate(hearing.emotion_active ? 'perception_running' : 'perception_disabled')}
            </span>
          </div>
        </Card>
        <Card title={translate('perception_touch')}>
          <h4 className="cs-subhead">{translate('perception_systemMetrics')}</h4>
          {system ? (
            <>
              <Metric label="CPU" value={system.cpu} />
              <Metric label={translate('perception_memory')} value={system.memory} />
              <Metric label={translate('perception_disk')} value={system.disk} />
            </>
          ) : (
            <Empty>{translate('perception_systemLoading')}</Empty>
          )}
          <h4 className="cs-subhead">{translate('perception_envMonitoring')}</h4>
          {env && envReported ? (
            <dl className="cs-stats">
              <div className="cs-row">
                <dt>{translate('perception_temperature')}</dt>
                <dd>{env.temperature.toFixed(1)}°C</dd>
              </div>
              <div className="cs-row">
                <dt>{translate('perception_humidity')}</dt>
                <dd>{env.humidity}%</dd>
              </div>
              <div className="cs-row">
                <dt>{translate('perception_noise')}</dt>
                <dd>{env.noise_level} dB</dd>
              </div>
              <div className="cs-row">
                <dt>{translate('perception_light')}</dt>
                <dd>{env.light_level} lux</dd>
              </div>
            </dl>
          ) : (
            <dl className="cs-stats">
              <div className="cs-row">
                <dt>{translate('perception_monitorSources')}</dt>
                <dd>{Number(env?.active_watchers) || 0}</dd>
              </div>
              <div className="cs-row">
                <dt>{translate('perception_recentChanges')}</dt>
                <dd>{Array.isArray(env?.recent_changes) ? env.recent_changes.length : 0}</dd>
              </div>
              <div className="cs-row">
                <dt>{translate('perception_alerts')}</dt>
                <dd>{Array.isArray(env?.alerts) ? env.alerts.length : 0}</dd>
              </div>
            </dl>
          )}
        </Card>
      </div>
      <Card title={translate('perception_fusionStatus')}>
        <div className="cs-row">
          <span>{translate('perception_multiChannelIntegration')}</span>
          <span className={system && env ? 'cs-badge cs-badge--on' : 'cs-badge'}>
            {translate(system && env ? 'perception_fusionRunning' : 'perception_offline')}
          </span>
        </div>
      </Card>
    </SubViewFrame>
  );
}
