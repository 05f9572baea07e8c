import { apiFetch } from './client';
import { isRecord } from '../util/storage';

// The backend's consciousness entity: one thin function per endpoint.

export type Tone = string;

export interface EmotionalState {
  tone: Tone;
  valence: number;
  arousal: number;
}

export interface WillAction {
  id: string;
  description?: string;
  action?: string;
  reason?: string;
  action_type?: string;
  created_at?: string;
  result?: string;
  [key: string]: unknown;
}

export interface InnerMonologueEntry {
  timestamp?: string;
  content?: string;
  thinking?: string;
  decision?: string;
  stimulus?: string;
}

export interface ConsciousnessDashboard {
  identity?: { is_born?: boolean; name?: string; master?: string; age_days?: number };
  consciousness?: {
    mode?: string;
    emotional_state?: EmotionalState;
    alive?: boolean;
    inner_monologue?: InnerMonologueEntry[];
  };
  growth?: {
    level?: number | string;
    current_stage?: string;
    scores?: Record<string, number | { progress?: number; level?: number }>;
    milestones_achieved?: number;
    milestones_total?: number;
  };
  skills?: {
    top_skills?: Array<{ name: string; proficiency?: number; avg_rating?: number; usage_count?: number }>;
  };
  perception?: Record<string, unknown>;
  memory?: Record<string, number>;
  will?: { trust_level?: number; pending_actions?: WillAction[]; recent_actions?: WillAction[] };
  [key: string]: unknown;
}

export interface ProactiveMessage {
  id: string;
  status: string;
  type?: string;
  title?: string;
  content?: string;
  metadata?: Record<string, unknown>;
  [key: string]: unknown;
}

const enc = encodeURIComponent;

function post<T = unknown>(path: string, body?: unknown): Promise<T> {
  return apiFetch<T>(path, { method: 'POST', body: body === undefined ? undefined : JSON.stringify(body) });
}

function del<T = unknown>(path: string, body?: unknown): Promise<T> {
  return apiFetch<T>(path, { method: 'DELETE', body: body === undefined ? undefined : JSON.stringify(body) });
}

function listOf<T>(value: unknown, member?: string): T[] {
  if (Array.isArray(value)) return value as T[];
  if (member && isRecord(value) && Array.isArray(value[member])) return value[member] as T[];
  return [];
}

export const consciousnessApi = {
  getDashboard: () => apiFetch<ConsciousnessDashboard>('/api/consciousness-dashboard'),
  getProactivePending: async () =>
    listOf<ProactiveMessage>(await apiFetch('/api/proactive/pending'), 'messages'),
  getProactiveRecent: async () =>
    listOf<ProactiveMessage>(await apiFetch('/api/proactive/recent'), 'messages'),
  markProactiveRead: (id: string) => post(`/api/proactive/${enc(id)}/read`),
  dismissProactive: (id: string) => post(`/api/proactive/${enc(id)}/dismiss`),
  scheduleProactive: (body: Record<string, unknown>) => post('/api/proactive/schedule', body),
  getProactiveStats: () => apiFetch('/api/proactive/stats'),
  approveWillAction: (id: string) => post(`/api/consciousness/will/approve/${enc(id)}`),
  rejectWillAction: (id: string) => post(`/api/consciousness/will/reject/${enc(id)}`),

  triggerBirth: (masterName: string, customOath?: string) =>
    post<{ status?: string; entity_id?: string; stages_completed?: string[] }>('/api/consciousness/birth', {
      master_name: masterName,
      ...(customOath ? { custom_oath: customOath } : {}),
    }),
  resetBirth: () => del('/api/consciousness/birth', { confirm: true }),
  getIdentity: () => apiFetch('/api/consciousness/identity'),
  getEmotionalState: () => apiFetch('/api/consciousness/identity/emotional-state'),
  getUserModel: (userId?: string) =>
    apiFetch(
      '/api/consciousness/identity/user-model' + (userId !== undefined ? `?user_id=${enc(userId)}` : ''),
    ),
  getSettings: () => apiFetch<Record<string, unknown>>('/api/consciousness/settings'),
  updateSettings: async (body: Record<string, unknown>) => {
    const reply = await apiFetch<unknown>('/api/consciousness/settings', {
      method: 'PUT',
      body: JSON.stringify(body),
    });
    return isRecord(reply) && isRecord(reply.settings) ? reply.settings : reply;
  },
  getState: () => apiFetch('/api/consciousness/state'),
  notifyEvent: (kind: string, count = 1) => post('/api/consciousness/events', { kind, count }),
  clearMemories: () => del('/api/consciousness/memories', { confirm: true }),
  injectStimulus: (content: string, source = 'user') =>
    post('/api/consciousness/stimulus', { content, source }),
  dream: () => apiFetch('/api/consciousness/dream'),
  getCapability: (task?: string) =>
    apiFetch('/api/consciousness/capability' + (task !== undefined ? `?task=${enc(task)}` : '')),
  getWisdom: async (limit = 10) => listOf(await apiFetch(`/api/consciousness/wisdom?limit=${limit}`)),
  getDailySummaries: async (limit = 7) =>
    listOf(await apiFetch(`/api/consciousness/daily-summary?limit=${limit}`)),
  generateDailySummary: () => post('/api/consciousness/daily-summary/generate'),
  getDecisions: async (limit = 20) => listOf(await apiFetch(`/api/consciousness/decisions?limit=${limit}`)),
  deactivateDecision: (id: string) => del(`/api/consciousness/decisions/${enc(id)}`),

  heartbeat: () => apiFetch('/api/consciousness-dashboard/heartbeat'),
  getAdaptiveEvolution: () => apiFetch('/api/consciousness-dashboard/adaptive-evolution'),
  getMultimodalReasoning: () => apiFetch('/api/consciousness-dashboard/multimodal-reasoning'),
  getDashboardConsciousness: () => apiFetch('/api/consciousness-dashboard/consciousness'),
  getDashboardGrowth: () => apiFetch('/api/consciousness-dashboard/growth'),
  getDashboardPerception: () => apiFetch('/api/consciousness-dashboard/perception'),
  getDashboardMemory: () => apiFetch('/api/consciousness-dashboard/memory'),
  getDashboardIdentity: () => apiFetch('/api/consciousness-dashboard/identity'),
  getDashboardSkills: () => apiFetch('/api/consciousness-dashboard/skills'),
  getDashboardProactive: () => apiFetch('/api/consciousness-dashboard/proactive'),
  getDashboardWill: (limit = 10, offset = 0) =>
    apiFetch(`/api/consciousness-dashboard/will?limit=${limit}&offset=${offset}`),

  getOptimizationVariants: async (task: string) =>
    listOf(await apiFetch(`/api/consciousness/optimization/variants/${enc(task)}`)),
  triggerOptimization: (task: string) => post(`/api/consciousness/optimization/trigger/${enc(task)}`),
  getOptimizationParams: (task: string) =>
    apiFetch(`/api/consciousness/optimization/params?task=${enc(task)}`),
  getOptimizationPerformance: () => apiFetch('/api/consciousness/optimization/performance'),
  getAutoUpgradePatterns: async () => listOf(await apiFetch('/api/consciousness/auto-upgrade/patterns')),
  confirmAutoSkill: (id: string) => post(`/api/consciousness/auto-upgrade/confirm-skill/${enc(id)}`),
  getAutoUpgradeHealthReport: () => apiFetch('/api/consciousness/auto-upgrade/health-report'),
  getAutoUpgradeExpirationReport: () => apiFetch('/api/consciousness/auto-upgrade/expiration-report'),
  getAutoUpgradeTransferReport: () => apiFetch('/api/consciousness/auto-upgrade/transfer-report'),
};
