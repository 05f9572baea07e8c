import { useEffect, useState } from 'react';
import { Plus, X } from 'lucide-react';
import { useAuthStore } from '../../api/authStore';
import { apiFetch } from '../../api/client';
import { createRequestGuard } from '../../api/requestGuard';
import type { AgentSendOptions } from '../../chat/chatStore';
import { serverCapabilities } from '../../chat/runtime';
import { translate, translateFormat, type TranslationKey } from '../../i18n';
import { AUTO_MODEL, useModelsStore } from '../../stores/modelsStore';
import { isRecord } from '../../util/storage';

export const AGENT_ROLES: ReadonlyArray<[string, string, TranslationKey]> = [
  ['researcher', '🔬', 'roleResearcher'],
  ['writer', '✍️', 'roleWriter'],
  ['coder', '💻', 'roleCoder'],
  ['analyst', '📊', 'roleAnalyst'],
  ['reviewer', '🔍', 'roleReviewer'],
  ['planner', '📋', 'rolePlanner'],
  ['translator', '🌐', 'roleTranslator'],
];

interface Driver {
  id: string;
  display_name: string;
  available: boolean;
  version: string | null;
  supports_write: boolean;
}

export interface AgentConfig {
  multi: boolean;
  role: string;
  model: string;
  rows: Array<{ role: string; model: string }>;
  driver: string;
  driverMode: 'read_only' | 'workspace_write';
  isolate: boolean;
  repo: string;
  maxSteps: number;
}

export const DEFAULT_AGENT_CONFIG: AgentConfig = {
  multi: false,
  role: 'researcher',
  model: AUTO_MODEL,
  rows: [
    { role: 'researcher', model: AUTO_MODEL },
    { role: 'writer', model: AUTO_MODEL },
  ],
  driver: 'builtin',
  driverMode: 'read_only',
  isolate: false,
  repo: '',
  maxSteps: 8,
};

/** The agent options a send carries, and the model it names (none for `auto`). */
export function agentSendOptions(
  config: AgentConfig,
  selectedModel: string,
): { options: AgentSendOptions; model?: string } {
  const external = config.driver !== 'builtin';
  const writes =
    (external && config.driverMode === 'workspace_write') || (config.multi && !external && config.isolate);
  const options: AgentSendOptions = {
    mode: config.multi ? 'multi' : 'single',
    role: config.multi ? config.rows[0].role : config.role,
    maxSteps: config.maxSteps,
    ...(config.multi
      ? { roles: config.rows.map((r) => r.role), models: config.rows.map((r) => r.model) }
      : {}),
    ...(external ? { driver: config.driver, driver_mode: config.driverMode } : {}),
    ...(config.multi && !external && config.isolate ? { isolation: true } : {}),
    ...(writes && config.repo.trim() ? { repo_path: config.repo.trim() } : {}),
  };
  const model = !config.multi && config.model !== AUTO_MODEL ? config.model : selectedModel;
  return { options, model: model === AUTO_MODEL ? undefined : model };
}

const driversGuard = createRequestGuard();

function useDrivers(isAdmin: boolean) {
  const [state, setState] = useState<{ enabled: boolean; drivers: Driver[]; failed: boolean } | null>(null);
  useEffect(() => {
    if (!isAdmin) return;
    const ticket = driversGuard.begin();
    apiFetch<unknown>('/api/agent/drivers')
      .then((a) => {
        if (!ticket.isCurrent()) return;
        const list = isRecord(a) && Array.isArray(a.drivers) ? a.drivers.filter(isRecord) : [];
        setState({
          enabled: isRecord(a) && a.enabled === true,
          failed: false,
          drivers: list.map((d) => ({
            id: String(d.id),
            display_name: String(d.display_name ?? d.id),
            available: d.available === true,
            version: typeof d.version === 'string' ? d.version : null,
            supports_write: d.supports_write === true,
          })),
        });
      })
      .catch(() => ticket.isCurrent() && setState({ enabled: false, drivers: [], failed: true }));
  }, [isAdmin]);
  return state;
}

export function AgentConfigPanel({
  config,
  onChange,
}: {
  config: AgentConfig;
  onChange: (next: AgentConfig) => void;
}) {
  const isAdmin = useAuthStore((s) => s.user?.role === 'admin');
  const models = useModelsStore((s) => s.models);
  const drivers = useDrivers(isAdmin);
  const browser = serverCapabilities().browser;
  const set = (patch: Partial<AgentConfig>) => onChange({ ...config, ...patch });
  const chosenDriver = drivers?.drivers.find((d) => d.id === config.driver);
  const modelOptions = (
    <>
      <option value={AUTO_MODEL}>{translate('auto')}</option>
      {models.map((m) => (
        <option key={m.name} value={m.name}>
          {m.display_name || m.name}
        </option>
      ))}
    </>
  );
  const roleSelect = (value: string, change: (role: string) => void, label: string) => (
    <select className="input" value={value} aria-label={label} onChange={(e) => change(e.target.value)}>
      {AGENT_ROLES.map(([id, icon, key]) => (
        <option key={id} value={id}>
          {icon} {translate(key)}
        </option>
      ))}
    </select>
  );
  return (
    <section className="agent-config" aria-label={translate('agentConfig')} data-testid="agent-config">
      {browser && (
        <p className={browser.available ? 'state state--ok' : 'state'}>
          {translate(
            browser.available
              ? 'browserReady'
              : browser.reason === 'no_playwright'
                ? 'browserNoPlaywright'
                : 'browserNoChromium',
          )}
        </p>
      )}
      {isAdmin && (
        <label className="field">
          <span>{translate('agentEngine')}</span>
          <select
            className="input"
            value={config.driver}
            onChange={(e) => set({ driver: e.target.value, driverMode: 'read_only' })}
          >
            <option value="builtin">{translate('agentBuiltinEngine')}</option>
            {drivers?.drivers.map((d) => {
              const status = !drivers.enabled
                ? translate('disabled')
                : d.version
                  ? d.version
                  : translate(d.available ? 'infAvailable' : 'infUnavailable');
              return (
                <option key={d.id} value={d.id} disabled={!drivers.enabled || !d.available}>
                  {translateFormat('agentEngineStatus', { name: d.display_name, status })}
                </option>
              );
            })}
          </select>
          {drivers?.failed && <span className="alert-line">{translate('agentEnginesLoadFailed')}</span>}
          {drivers && !drivers.failed && !drivers.enabled && <span>{translate('agentEnginesDisabled')}</span>}
        </label>
      )}
      {chosenDriver && (
        <label className="field">
          <span>{translate('agentDriverMode')}</span>
          <select
            className="input"
            value={config.driverMode}
            onChange={(e) => set({ driverMode: e.target.value as AgentConfig['driverMode'] })}
          >
            <option value="read_only">read_only</option>
            {chosenDriver.supports_write && <option value="workspace_write">workspace_write</option>}
          </select>
        </label>
      )}
      <div className="agent-config__modes" role="group">
        <button
          type="button"
          className={!config.multi ? 'choice choice--on' : 'choice'}
          aria-pressed={!config.multi}
          onClick={() => set({ multi: false })}
        >
          {translate('singleAgent')}
        </button>
        <button
          type="button"
          className={config.multi ? 'choice choice--on' : 'choice'}
          aria-pressed={config.multi}
          onClick={() => set({ multi: true })}
        >
          {translate('multiAgent')}
        </button>
      </div>
      {!config.multi ? (
        <div className="agent-config__row">
          {roleSelect(config.role, (role) => set({ role }), translate('role'))}
          <select
            className="input"
            value={config.model}
            aria-label={translate('model')}
            onChange={(e) => set({ model: e.target.value })}
          >
            {modelOptions}
          </select>
        </div>
      ) : (
        <>
          {config.rows.map((row, i) => (
            <div key={i} className="agent-config__row">
              {roleSelect(
                row.role,
                (role) => set({ rows: config.rows.map((r, j) => (j === i ? { ...r, role } : r)) }),
                translate('role'),
              )}
              <select
                className="input"
                value={row.model}
                aria-label={translate('model')}
                onChange={(e) =>
                  set({ rows: config.rows.map((r, j) => (j === i ? { ...r, model: e.target.value } : r)) })
                }
              >
                {modelOptions}
              </select>
              {config.rows.length > 2 && (
                <button
                  type="button"
                  className="icon-button"
                  aria-label={translate('delete')}
                  onClick={() => set({ rows: config.rows.filter((_, j) => j !== i) })}
                >
                  <X size={14} aria-hidden="true" />
                </button>
              )}
            </div>
          ))}
          <button
            type="button"
            className="button button--ghost button--small"
            disabled={config.rows.length >= AGENT_ROLES.length}
            onClick={() => {
              const unused = AGENT_ROLES.find(([id]) => !config.rows.some((r) => r.role === id));
              if (unused) set({ rows: [...config.rows, { role: unused[0], model: AUTO_MODEL }] });
            }}
          >
            <Plus size={14} aria-hidden="true" /> {translate('addRole')}
          </button>
          {config.driver === 'builtin' && (
            <label className="field field--inline">
              <input
                type="checkbox"
                checked={config.isolate}
                onChange={(e) => set({ isolate: e.target.checked })}
              />
              <span>{translate('isolateWorktrees')}</span>
            </label>
          )}
        </>
      )}
      <label className="field">
        <span>{translate('worktreeRepo')}</span>
        <input className="input" value={config.repo} onChange={(e) => set({ repo: e.target.value })} />
      </label>
      <label className="field">
        <span>
          {translate('maxSteps')}: {config.maxSteps}
        </span>
        <input
          type="range"
          min={1}
          max={20}
          value={config.maxSteps}
          onChange={(e) => set({ maxSteps: Number(e.target.value) })}
        />
      </label>
    </section>
  );
}
