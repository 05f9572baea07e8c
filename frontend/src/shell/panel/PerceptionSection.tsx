import { useEffect, useState } from 'react';
import { apiFetch } from '../../api/client';
import { createRequestGuard } from '../../api/requestGuard';
import { translate, type TranslationKey } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { isRecord } from '../../util/storage';
import { CapacityBar } from './CapacityBar';

const POLL_MS = 15_000;
const RETRY_MS = 5_000;
const guard = createRequestGuard();

type Channel = 'vision' | 'hearing' | 'touch' | 'fusion';
const CHANNELS: ReadonlyArray<[Channel, TranslationKey]> = [
  ['vision', 'ps_vision'],
  ['hearing', 'ps_hearing'],
  ['touch', 'ps_touch'],
  ['fusion', 'ps_fusion'],
];

function isActive(overview: Record<string, unknown>, channel: Channel): boolean {
  const value = overview[channel] ?? (isRecord(overview.channels) ? overview.channels[channel] : undefined);
  if (isRecord(value)) return value.active === true || value.running === true || value.status === 'active';
  return value === true || value === 'active';
}

function percent(system: Record<string, unknown>, ...names: string[]): number | null {
  for (const name of names) if (typeof system[name] === 'number') return system[name] as number;
  return null;
}

export function PerceptionSection() {
  useLanguage();
  const [overview, setOverview] = useState<Record<string, unknown> | null>(null);
  const [system, setSystem] = useState<Record<string, unknown> | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let live = true;
    const poll = async () => {
      const ticket = guard.begin();
      const [a, b] = await Promise.allSettled([
        apiFetch<unknown>('/api/perception/fusion/overview'),
        apiFetch<unknown>('/api/perception/touch/system'),
      ]);
      if (!live || !ticket.isCurrent()) return;
      if (a.status === 'fulfilled' && isRecord(a.value)) setOverview(a.value);
      if (b.status === 'fulfilled' && isRecord(b.value)) setSystem(b.value);
      const bothFailed = a.status === 'rejected' && b.status === 'rejected';
      setFailed(bothFailed);
      timer = setTimeout(() => void poll(), bothFailed ? RETRY_MS : POLL_MS);
    };
    void poll();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, []);
  if (failed && !overview && !system) {
    return (
      <div className="panel-section" data-testid="panel-perception">
        <p className="alert-line">{translate('loadFailed')}</p>
      </div>
    );
  }
  const metrics: Array<[string, number | null]> = system
    ? [
        [translate('cpuUsage'), percent(system, 'cpu_percent', 'cpu')],
        [translate('memoryUsage'), percent(system, 'memory_percent', 'memory')],
        [translate('diskUsage'), percent(system, 'disk_percent', 'disk')],
      ]
    : [];
  return (
    <div className="panel-section" data-testid="panel-perception">
      <h3 className="panel-subtitle">{translate('ps_perceptionChannels')}</h3>
      <ul className="panel-list">
        {CHANNELS.map(([channel, key]) => {
          const active = overview ? isActive(overview, channel) : false;
          return (
            <li key={channel}>
              <span>{translate(key)}</span>
              <span className={active ? 'state state--ok' : 'state'}>
                {translate(active ? 'ps_running' : 'ps_idle')}
              </span>
            </li>
          );
        })}
      </ul>
      {metrics.map(([label, value]) =>
        value === null ? null : (
          <CapacityBar key={label} label={label} ratio={value / 100} warnAt={0.6} errorAt={0.8} strict />
        ),
      )}
    </div>
  );
}
