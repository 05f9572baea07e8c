import { create } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { registerUserScopedStore } from '../api/userScopedState';
import { isRecord } from '../util/storage';

export type TaskForcePhase = 'dispatching' | 'running' | 'synthesizing' | 'completed' | 'failed';
export type AgentStatus = 'pending' | 'running' | 'completed' | 'failed';
export type StepType = 'thought' | 'action' | 'observation';
export type WorktreeResolution = 'merged' | 'discarded' | 'conflict';

export interface AgentStep {
  stepNumber: number;
  type: StepType;
  content: string;
  tool?: string;
  toolInput?: string;
  resultPreview?: string;
  timestamp: number;
}

export interface Agent {
  id: string;
  role: string;
  displayName: string;
  icon: string;
  description: string;
  dependsOn: string[];
  model: string;
  maxSteps: number;
  status: AgentStatus;
  progress: number;
  steps: AgentStep[];
  tokensUsed: number;
  durationMs: number;
  resultSummary: string;
  error: string;
  fallback: { from: string; to: string; reason: string } | null;
  startedAt: number | null;
  completedAt: number | null;
}

export interface Worktree {
  agentId: string;
  role: string;
  displayName: string;
  path: string;
  branch: string;
  changed: number;
  diffStat: string;
  baseCommit: string;
  headCommit: string;
  resolution?: WorktreeResolution;
  resolutionMessage?: string;
}

export interface EventLogEntry {
  timestamp: number;
  type: string;
  agentId?: string;
  content: string;
}

export interface TaskForceStats {
  totalDurationMs: number;
  totalTokens: number;
  totalCostUsd: number;
}

export interface TaskForce {
  taskId: string;
  conversationId: string;
  originalTask: string;
  phase: TaskForcePhase;
  /** Ordered by the plan. */
  agents: Record<string, Agent>;
  agentOrder: string[];
  eventLog: EventLogEntry[];
  stats: TaskForceStats;
  startedAt: number;
  completedAt: number | null;
  finalMessage: string;
  worktreeRepoPath: string;
  worktrees: Worktree[];
}

export const MAX_TASK_FORCE_HISTORY = 20;
export const EVENT_LOG_LIMIT = 200;
export const EVENT_LOG_KEEP = 150;

interface AgentData {
  activeTaskForce: TaskForce | null;
  taskForceHistory: TaskForce[];
  expandedAgentId: string | null;
  isExpanded: boolean;
  showEventLog: boolean;
}

export interface AgentState extends AgentData {
  handleWSMessage: (message: Record<string, unknown>) => void;
  setWorktreeResolution: (branch: string, resolution: WorktreeResolution, message?: string) => void;
  setExpandedAgent: (id: string | null) => void;
  toggleExpanded: () => void;
  toggleEventLog: () => void;
  reset: () => void;
}

const INITIAL: AgentData = {
  activeTaskForce: null,
  taskForceHistory: [],
  expandedAgentId: null,
  isExpanded: false,
  showEventLog: false,
};

const text = (value: unknown, fallback = '') => (typeof value === 'string' ? value : fallback);
const number = (value: unknown, fallback = 0) =>
  typeof value === 'number' && Number.isFinite(value) ? value : fallback;
const AGENT_STATUSES: readonly AgentStatus[] = ['pending', 'running', 'completed', 'failed'];

function newAgent(raw: Record<string, unknown>): Agent {
  return {
    id: text(raw.id),
    role: text(raw.role),
    displayName: text(raw.display_name) || text(raw.role),
    icon: text(raw.icon),
    description: text(raw.description),
    dependsOn: Array.isArray(raw.depends_on)
      ? raw.depends_on.filter((d): d is string => typeof d === 'string')
      : [],
    model: text(raw.model),
    maxSteps: number(raw.max_steps, 10) || 10,
    status: 'pending',
    progress: 0,
    steps: [],
    tokensUsed: 0,
    durationMs: 0,
    resultSummary: '',
    error: '',
    fallback: null,
    startedAt: null,
    completedAt: null,
  };
}

function withLog(force: TaskForce, entry: Omit<EventLogEntry, 'timestamp'>): EventLogEntry[] {
  const log = [...force.eventLog, { ...entry, timestamp: Date.now() }];
  return log.length > EVENT_LOG_LIMIT ? log.slice(-EVENT_LOG_KEEP) : log;
}

function worktreeOf(raw: Record<string, unknown>): Worktree {
  return {
    agentId: text(raw.agent_id),
    role: text(raw.role),
    displayName: text(raw.display_name),
    path: text(raw.path),
    branch: text(raw.branch),
    changed: number(raw.changed),
    diffStat: text(raw.diff_stat),
    baseCommit: text(raw.base_commit),
    headCommit: text(raw.head_commit),
  };
}

export const useAgentStore = create<AgentState>()((set, get) => {
  /** Applies a change to one agent of the active force. */
  const updateAgent = (
    agentId: unknown,
    change: (agent: Agent, force: TaskForce) => { agent: Agent; log?: Omit<EventLogEntry, 'timestamp'> },
    phase?: TaskForcePhase,
  ) => {
    const force = get().activeTaskForce;
    if (!force || typeof agentId !== 'string') return;
    const agent = force.agents[agentId];
    if (!agent) return;
    const { agent: next, log } = change(agent, force);
    set({
      activeTaskForce: {
        ...force,
        phase: phase ?? force.phase,
        agents: { ...force.agents, [agentId]: next },
        eventLog: log ? withLog(force, log) : force.eventLog,
      },
    });
  };

  const finish = (m: Record<string, unknown>) => {
    const force = get().activeTaskForce;
    if (!force) return;
    const completedAt = Date.now();
    const status = m.status === 'completed' ? 'completed' : 'failed';
    const stats = isRecord(m.stats) ? m.stats : {};
    const done: TaskForce = {
      ...force,
      phase: status,
      finalMessage: text(m.final_message ?? m.finalMessage),
      completedAt,
      stats: {
        totalDurationMs: Math.max(0, number(stats.total_duration_ms, completedAt - force.startedAt)),
        totalTokens: Math.max(0, number(stats.total_tokens)),
        totalCostUsd: Math.max(0, number(stats.total_cost_usd)),
      },
      eventLog: withLog(force, { type: 'agent_done', content: status }),
    };
    set((s) => ({
      activeTaskForce: done,
      taskForceHistory: [...s.taskForceHistory, done].slice(-MAX_TASK_FORCE_HISTORY),
    }));
  };

  return {
    ...INITIAL,

    handleWSMessage(m) {
      const type = m.type;
      if (type === 'agent_start') {
        const plan = isRecord(m.plan) ? m.plan : {};
        const subtasks = Array.isArray(plan.subtasks) ? plan.subtasks.filter(isRecord) : [];
        const agents: Record<string, Agent> = {};
        for (const sub of subtasks) agents[text(sub.id)] = newAgent(sub);
        const force: TaskForce = {
          taskId: text(m.task_id),
          conversationId: text(m.conversation_id),
          originalTask: text(plan.original_task),
          phase: 'dispatching',
          agents,
          agentOrder: Object.keys(agents),
          eventLog: [],
          stats: { totalDurationMs: 0, totalTokens: 0, totalCostUsd: 0 },
          startedAt: Date.now(),
          completedAt: null,
          finalMessage: '',
          worktreeRepoPath: '',
          worktrees: [],
        };
        force.eventLog = withLog(force, { type: 'agent_start', content: force.originalTask });
        set({ activeTaskForce: force, expandedAgentId: null });
        return;
      }
      const force = get().activeTaskForce;
      if (!force) return;
      switch (type) {
        case 'agent_status_change': {
          const status = AGENT_STATUSES.includes(m.status as AgentStatus) ? (m.status as AgentStatus) : null;
          if (!status) return;
          updateAgent(
            m.agent_id,
            (agent) => ({
              agent: { ...agent, status, startedAt: status === 'running' ? Date.now() : agent.startedAt },
              log: {
                type: 'agent_status_change',
                agentId: agent.id,
                content: `${agent.displayName}: ${status}`,
              },
            }),
            'running',
          );
          return;
        }
        case 'agent_step': {
          const step = isRecord(m.step) ? m.step : {};
          updateAgent(m.agent_id, (agent) => {
            const stepType: StepType =
              step.type === 'action' || step.type === 'observation' ? step.type : 'thought';
            const given = number(step.step_number, 0);
            const entry: AgentStep = {
              stepNumber: Number.isInteger(given) && given > 0 ? given : agent.steps.length + 1,
              type: stepType,
              content: text(step.content),
              ...(typeof step.tool === 'string' && step.tool ? { tool: step.tool } : {}),
              ...(typeof step.tool_input === 'string' ? { toolInput: step.tool_input } : {}),
              ...(typeof step.result_preview === 'string' ? { resultPreview: step.result_preview } : {}),
              timestamp: Date.now(),
            };
            const progress =
              typeof m.progress === 'number' ? Math.min(1, Math.max(0, m.progress)) : agent.progress;
            return {
              agent: {
                ...agent,
                steps: [...agent.steps, entry],
                progress,
                tokensUsed: number(m.tokens_used, agent.tokensUsed),
              },
              log: {
                type: 'agent_step',
                agentId: agent.id,
                content: `${agent.icon} ${stepType}: ${entry.content.slice(0, 80)}`,
              },
            };
          });
          return;
        }
        case 'agent_completed':
          updateAgent(m.agent_id, (agent) => ({
            agent: {
              ...agent,
              status: 'completed',
              progress: 1,
              tokensUsed: number(m.tokens_used, agent.tokensUsed),
              durationMs: number(m.duration_ms, agent.durationMs),
              resultSummary: text(m.result_summary),
              completedAt: Date.now(),
            },
            log: { type: 'agent_completed', agentId: agent.id, content: `${agent.displayName}: completed` },
          }));
          return;
        case 'agent_failed':
          updateAgent(m.agent_id, (agent) => ({
            agent: { ...agent, status: 'failed', error: text(m.error), completedAt: Date.now() },
            log: {
              type: 'agent_failed',
              agentId: agent.id,
              content: `${agent.displayName}: ${text(m.error)}`,
            },
          }));
          return;
        case 'agent_fallback':
          updateAgent(m.agent_id, (agent) => ({
            agent: {
              ...agent,
              fallback: { from: text(m.from_model), to: text(m.to_model), reason: text(m.reason) },
            },
            log: {
              type: 'agent_fallback',
              agentId: agent.id,
              content: `${text(m.from_model)} → ${text(m.to_model)}`,
            },
          }));
          return;
        case 'agent_worktrees': {
          const repo = text(m.repo_path);
          const sameRepo = repo === force.worktreeRepoPath;
          const list = Array.isArray(m.worktrees) ? m.worktrees.filter(isRecord).map(worktreeOf) : [];
          const worktrees = list.map((tree) => {
            const old = sameRepo
              ? force.worktrees.find(
                  (w) => w.branch === tree.branch && w.path === tree.path && w.headCommit === tree.headCommit,
                )
              : undefined;
            return old?.resolution
              ? { ...tree, resolution: old.resolution, resolutionMessage: old.resolutionMessage }
              : tree;
          });
          set({ activeTaskForce: { ...force, worktreeRepoPath: repo, worktrees } });
          return;
        }
        case 'agent_synthesizing':
          set({
            activeTaskForce: {
              ...force,
              phase: 'synthesizing',
              eventLog: withLog(force, { type: 'agent_synthesizing', content: '' }),
            },
          });
          return;
        case 'agent_done':
          finish(m);
          return;
        default:
      }
    },

    setWorktreeResolution(branch, resolution, message) {
      const apply = (force: TaskForce): TaskForce => ({
        ...force,
        worktrees: force.worktrees.map((w) =>
          w.branch === branch ? { ...w, resolution, resolutionMessage: message } : w,
        ),
      });
      const { activeTaskForce, taskForceHistory } = get();
      if (!activeTaskForce) return;
      set({
        activeTaskForce: apply(activeTaskForce),
        taskForceHistory: taskForceHistory.map((f) => (f.taskId === activeTaskForce.taskId ? apply(f) : f)),
      });
    },

    setExpandedAgent(id) {
      set({ expandedAgentId: id });
    },
    toggleExpanded() {
      set((s) => ({ isExpanded: !s.isExpanded }));
    },
    toggleEventLog() {
      set((s) => ({ showEventLog: !s.showEventLog }));
    },
    reset() {
      set({ activeTaskForce: null, expandedAgentId: null, isExpanded: false });
    },
  };
});

/** A force still dispatching, running or synthesizing. */
export function isTaskForceBusy(force: TaskForce | null): boolean {
  return force !== null && force.phase !== 'completed' && force.phase !== 'failed';
}

/**
 * How many agents the indicators show as running: the size of a busy force
 * (1 while its plan names none), 0 once it has finished or failed.
 */
export function activeAgentCount(force: TaskForce | null): number {
  if (!force || !isTaskForceBusy(force)) return 0;
  return Math.max(1, force.agentOrder.length);
}

export function resetAgentStore(): void {
  useAgentStore.setState({ ...INITIAL });
}

registerUserScopedStore('agents', resetAgentStore);

export function useTaskForce() {
  return useAgentStore(
    useShallow((s) => ({
      activeTaskForce: s.activeTaskForce,
      taskForceHistory: s.taskForceHistory,
      expandedAgentId: s.expandedAgentId,
      isExpanded: s.isExpanded,
      showEventLog: s.showEventLog,
    })),
  );
}
