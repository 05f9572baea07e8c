import { useState } from 'react';
import { X } from 'lucide-react';
import { useAgentStore, type TaskForce } from '../../chat/agentStore';
import { useChatStore } from '../../chat/chatStore';
import { translate, type TranslationKey } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { useNow } from '../../components/useNow';
import { useUIStore, type RightPanelSection } from '../../stores/uiStore';
import { isRecord } from '../../util/storage';

/** Whole milliseconds below a second, else seconds to one decimal. */
export function formatDuration(ms: number): string {
  return ms < 1000 ? `${Math.round(ms)}ms` : `${(ms / 1000).toFixed(1)}s`;
}

function ToolTimeline() {
  const history = useChatStore((s) => s.toolCallHistory);
  const [open, setOpen] = useState<string | null>(null);
  if (!history.length) return <p className="panel-empty">{translate('ttl_noRecords')}</p>;
  return (
    <div className="panel-section" data-testid="panel-tool-timeline">
      <p className="panel-subtitle">
        {translate('ttl_totalCalls')}: {history.length}
      </p>
      <ul className="panel-list">
        {[...history].reverse().map((entry) => (
          <li key={entry.id} className="timeline-entry">
            <button
              type="button"
              className="panel-group__head"
              aria-expanded={open === entry.id}
              onClick={() => setOpen(open === entry.id ? null : entry.id)}
            >
              <span
                className={`state state--${entry.status === 'completed' ? 'ok' : entry.status === 'running' ? 'warning' : 'error'}`}
              >
                ●
              </span>
              <span>{entry.tool}</span>
              {entry.durationMs !== undefined && (
                <span className="panel-list__detail">{formatDuration(entry.durationMs)}</span>
              )}
            </button>
            {open === entry.id && (
              <dl className="panel-stats panel-stats--block">
                <dt>{translate('ttl_params')}</dt>
                <dd>
                  <code>{entry.paramsPreview ?? '—'}</code>
                </dd>
                <dt>{translate('ttl_result')}</dt>
                <dd>
                  <code>{entry.resultPreview ?? '—'}</code>
                </dd>
              </dl>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}

function CodeReview() {
  const result = useChatStore((s) => s.codeReviewResult);
  const setOverride = useUIStore((s) => s.setRightPanelOverride);
  const [open, setOpen] = useState<number | null>(null);
  if (!isRecord(result)) return <p className="panel-empty">{translate('crp_noReview')}</p>;
  const dimensions = Array.isArray(result.dimensions) ? result.dimensions.filter(isRecord) : [];
  const grade = String(result.overall_grade ?? result.grade ?? '—');
  const improved = typeof result.improved_code === 'string' ? result.improved_code : '';
  return (
    <div className="panel-section" data-testid="panel-code-review">
      <div className="panel-row">
        <strong>{translate('crp_reviewReport')}</strong>
        <button
          type="button"
          className="icon-button"
          aria-label={translate('close')}
          onClick={() => {
            useChatStore.getState().setCodeReviewResult(null);
            setOverride(null);
          }}
        >
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      <p className="review-grade">{grade}</p>
      <p className="panel-subtitle">
        {translate('crp_dimensionsAnalyzed')}: {dimensions.length}
      </p>
      <ul className="panel-list">
        {dimensions.map((d, i) => (
          <li key={i}>
            <button
              type="button"
              className="panel-group__head"
              aria-expanded={open === i}
              onClick={() => setOpen(open === i ? null : i)}
            >
              {String(d.name ?? d.dimension ?? i + 1)} · {String(d.grade ?? d.score ?? '')}
            </button>
            {open === i && <p className="panel-list__detail">{String(d.summary ?? d.comment ?? '')}</p>}
          </li>
        ))}
      </ul>
      {improved && (
        <>
          <p className="panel-subtitle">{translate('crp_improvedVersion')}</p>
          <pre className="code-block">{improved}</pre>
        </>
      )}
    </div>
  );
}

const PHASES: Record<TaskForce['phase'], TranslationKey> = {
  dispatching: 'dispatching',
  running: 'agentRunning',
  synthesizing: 'synthesizing',
  completed: 'completed',
  failed: 'failed',
};

/** Agents in levels: a level holds every remaining agent whose dependencies are all placed. */
export function agentLevels(force: Pick<TaskForce, 'agents' | 'agentOrder'>): string[][] {
  const placed = new Set<string>();
  const remaining = force.agentOrder.filter((id) => force.agents[id]);
  const levels: string[][] = [];
  while (remaining.length) {
    const level = remaining.filter((id) =>
      force.agents[id].dependsOn.every((d) => placed.has(d) || !force.agents[d]),
    );
    // A cycle would never resolve: the rest goes on one last level.
    const next = level.length ? level : [...remaining];
    levels.push(next);
    for (const id of next) {
      placed.add(id);
      remaining.splice(remaining.indexOf(id), 1);
    }
  }
  return levels;
}

const BOX_W = 120;
const BOX_H = 36;
const STEP_X = 144;
const STEP_Y = 84;

function AgentGraph({ force }: { force: TaskForce }) {
  const levels = agentLevels(force);
  const position = new Map<string, { x: number; y: number }>();
  levels.forEach((level, row) =>
    level.forEach((id, col) => position.set(id, { x: col * STEP_X, y: row * STEP_Y })),
  );
  const width = Math.max(1, ...levels.map((l) => l.length)) * STEP_X;
  const height = levels.length * STEP_Y;
  return (
    <svg
      className="agent-graph"
      viewBox={`-4 -4 ${width} ${height}`}
      role="img"
      aria-label={translate('agents')}
    >
      {force.agentOrder.flatMap((id) => {
        const agent = force.agents[id];
        const to = position.get(id);
        if (!agent || !to) return [];
        return agent.dependsOn.map((dep) => {
          const from = position.get(dep);
          if (!from) return null;
          return (
            <line
              key={`${dep}-${id}`}
              x1={from.x + BOX_W / 2}
              y1={from.y + BOX_H}
              x2={to.x + BOX_W / 2}
              y2={to.y}
              className="agent-graph__edge"
              strokeDasharray={agent.status === 'pending' ? '4 3' : undefined}
            />
          );
        });
      })}
      {force.agentOrder.map((id) => {
        const agent = force.agents[id];
        const at = position.get(id);
        if (!agent || !at) return null;
        return (
          <g key={id} transform={`translate(${at.x} ${at.y})`}>
            <rect
              width={BOX_W}
              height={BOX_H}
              rx={6}
              className={`agent-graph__box agent-graph__box--${agent.status}`}
            />
            <text x={BOX_W / 2} y={BOX_H / 2 + 4} textAnchor="middle" className="agent-graph__label">
              {agent.icon} {agent.displayName}
            </text>
          </g>
        );
      })}
    </svg>
  );
}

function AgentSection({ summary }: { summary: boolean }) {
  const force = useAgentStore((s) => s.activeTaskForce);
  const showLog = useAgentStore((s) => s.showEventLog);
  const toggleLog = useAgentStore((s) => s.toggleEventLog);
  const now = useNow(force !== null && force.completedAt === null);
  if (!force) return <p className="panel-empty">{translate('noData')}</p>;
  const agents = force.agentOrder.map((id) => force.agents[id]).filter(Boolean);
  const failures = agents.filter((a) => a.status === 'failed');
  const elapsed = (force.completedAt ?? now) - force.startedAt;
  return (
    <div className="panel-section" data-testid={summary ? 'panel-agent-summary' : 'panel-agent-collab'}>
      <p>
        <strong>{translate(PHASES[force.phase])}</strong> · {force.originalTask}
      </p>
      {summary ? (
        <>
          <p>
            {translate('completed')}: {agents.filter((a) => a.status === 'completed').length}/{agents.length}
          </p>
          {failures.length > 0 && (
            <ul className="panel-list">
              {failures.map((a) => (
                <li key={a.id} className="state--error">
                  {a.icon} {a.displayName}: {a.error}
                </li>
              ))}
            </ul>
          )}
        </>
      ) : (
        <>
          <AgentGraph force={force} />
          <ul className="panel-list">
            {agents.map((a) => (
              <li key={a.id}>
                <span>
                  {a.icon} {a.displayName}
                  <span className="panel-list__detail">
                    {Math.round(a.progress * 100)}% · {a.tokensUsed} {translate('tokens')} ·{' '}
                    {formatDuration(a.durationMs)}
                  </span>
                </span>
              </li>
            ))}
          </ul>
        </>
      )}
      <dl className="panel-stats">
        <dt>{translate('elapsed')}</dt>
        <dd>{formatDuration(Math.max(0, elapsed))}</dd>
        <dt>{translate('tokens')}</dt>
        <dd>{force.stats.totalTokens}</dd>
        <dt>{translate('cost')}</dt>
        <dd>${force.stats.totalCostUsd.toFixed(4)}</dd>
      </dl>
      <button type="button" className="button button--ghost button--small" onClick={toggleLog}>
        {translate(showLog ? 'hideLog' : 'viewLog')}
      </button>
      {showLog && (
        <ol className="event-log">
          {force.eventLog.map((e, i) => (
            <li key={i}>{e.content}</li>
          ))}
        </ol>
      )}
    </div>
  );
}

/** Sections drawn from the chat and agent stores. */
export function ChatPanelSection({ section }: { section: RightPanelSection }) {
  useLanguage();
  if (section === 'tool-timeline') return <ToolTimeline />;
  if (section === 'code-review') return <CodeReview />;
  if (section === 'agent-collab' || section === 'agent-summary')
    return <AgentSection summary={section === 'agent-summary'} />;
  return null;
}
