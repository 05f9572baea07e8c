import { useAgentStore, type TaskForce } from '../../chat/agentStore';
import { useChatStore } from '../../chat/chatStore';
import { useNow } from '../../components/useNow';
import { translate, type TranslationKey } from '../../i18n';

const PHASES: Record<TaskForce['phase'], [string, TranslationKey]> = {
  dispatching: ['📡', 'dispatching'],
  running: ['⚙️', 'agentRunning'],
  synthesizing: ['🧩', 'synthesizing'],
  completed: ['✅', 'completed'],
  failed: ['❌', 'failed'],
};
const STATUS_MARK = { pending: '○', running: '◐', completed: '✓', failed: '✗' } as const;

/** The task force of the open conversation, as a card in the message list. */
export function TaskForceCard({ force }: { force: TaskForce }) {
  const expanded = useAgentStore((s) => s.isExpanded);
  const expandedAgentId = useAgentStore((s) => s.expandedAgentId);
  const { toggleExpanded, setExpandedAgent } = useAgentStore.getState();
  const [emoji, key] = PHASES[force.phase];
  const now = useNow(force.completedAt === null);
  const elapsed = ((force.completedAt ?? now) - force.startedAt) / 1000;
  return (
    <section className="task-force" data-testid="task-force" aria-label={translate('agents')}>
      <header className="task-force__head">
        <span>
          {emoji} {translate(key)}
        </span>
        <button type="button" className="link-button" aria-expanded={expanded} onClick={toggleExpanded}>
          {translate(expanded ? 'collapse' : 'expand')}
        </button>
      </header>
      <ul className="task-force__agents">
        {force.agentOrder.map((id) => {
          const agent = force.agents[id];
          if (!agent) return null;
          const percent = Math.round(agent.progress * 100);
          return (
            <li key={id}>
              <button
                type="button"
                className="task-force__agent"
                aria-expanded={expanded && expandedAgentId === id}
                onClick={() => expanded && setExpandedAgent(expandedAgentId === id ? null : id)}
              >
                <span aria-hidden="true">{agent.icon}</span>
                <span className="task-force__name">{agent.displayName}</span>
                <span className="task-force__bar" aria-hidden="true">
                  <span style={{ width: `${percent}%` }} />
                </span>
                <span>{percent}%</span>
                <span className={`task-force__mark task-force__mark--${agent.status}`}>
                  {STATUS_MARK[agent.status]}
                </span>
              </button>
              {agent.fallback && (
                <p className="task-force__note">
                  {agent.fallback.from} → {agent.fallback.to}
                </p>
              )}
              {agent.error && <p className="task-force__note alert-line">{agent.error}</p>}
              {expanded && expandedAgentId === id && (
                <ol className="task-force__steps">
                  {agent.steps.map((step) => (
                    <li key={step.stepNumber}>
                      <strong>{step.type}</strong> {step.content}
                      {step.tool && (
                        <code>
                          {' '}
                          {step.tool}({step.toolInput ?? ''}) → {step.resultPreview ?? ''}
                        </code>
                      )}
                    </li>
                  ))}
                </ol>
              )}
            </li>
          );
        })}
      </ul>
      {force.worktrees.length > 0 && (
        <ul className="task-force__worktrees">
          {force.worktrees.map((w) => (
            <li key={`${w.branch}-${w.path}`}>
              <code>{w.branch}</code> · {w.role} · {w.changed} {translate('worktreeChangedFiles')}
              {w.resolution && ` · ${w.resolutionMessage || w.resolution}`}
            </li>
          ))}
        </ul>
      )}
      <footer className="task-force__stats">
        <span>
          {translate('elapsed')} {elapsed.toFixed(1)}s
        </span>
        <span>
          {translate('tokens')} {force.stats.totalTokens}
        </span>
        <span>${force.stats.totalCostUsd.toFixed(3)}</span>
        {force.phase === 'failed' && (
          <button
            type="button"
            className="button button--small"
            onClick={() =>
              void useChatStore
                .getState()
                .retryAgentRun(force.taskId, force.conversationId, force.originalTask)
            }
          >
            {translate('retry')}
          </button>
        )}
      </footer>
    </section>
  );
}
