import { apiFetch } from '../../api/client';
import { isRecord } from '../../util/storage';

// The entity's growth, self and senses: one thin function per endpoint. Ids
// and names from outside are always encoded in paths.

const enc = encodeURIComponent;
type Json = Record<string, unknown>;

function send<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
  return apiFetch<T>(path, { method, body: body === undefined ? undefined : JSON.stringify(body) });
}

/** An array reply unchanged, else the named member when it is an array, else empty. */
export function listOf<T = Json>(value: unknown, ...members: string[]): T[] {
  if (Array.isArray(value)) return value as T[];
  if (isRecord(value)) {
    for (const member of members) if (Array.isArray(value[member])) return value[member] as T[];
  }
  return [];
}

const num = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

export interface Milestone extends Json {
  id: string;
  achieved: boolean;
  achieved_at: string | null;
}

export function normaliseMilestone(item: unknown): Milestone {
  const m = isRecord(item) ? item : {};
  const id = m.id ?? m.milestone_id;
  return {
    ...m,
    id: id === undefined || id === null ? '' : String(id),
    achieved: Boolean(m.achieved),
    achieved_at: typeof m.achieved_at === 'string' ? m.achieved_at : null,
  };
}

export const evolutionApi = {
  getMasterEntries: () => apiFetch('/api/evolution/master-profile/entries'),
  deleteMasterEntry: (a: string, b: string) =>
    send('DELETE', `/api/evolution/master-profile/${enc(a)}/${enc(b)}`),
  getProfile: () => apiFetch<Json>('/api/evolution/profile'),
  getTimeline: () => apiFetch('/api/evolution/timeline'),
  getDashboard: () => apiFetch('/api/evolution/dashboard'),
  getUnderstanding: () => apiFetch<Json>('/api/evolution/understanding'),
  getCapability: () => apiFetch<Json>('/api/evolution/capability'),
  getCharacter: () => apiFetch<Json>('/api/evolution/character'),
  getMemory: () => apiFetch<Json>('/api/evolution/memory'),
  getLoyalty: () => apiFetch<Json>('/api/evolution/loyalty'),
  getMilestones: async () =>
    listOf(await apiFetch('/api/evolution/milestones'), 'milestones').map(normaliseMilestone),
  getAchievedMilestones: async () =>
    listOf(await apiFetch('/api/evolution/milestones/achieved'), 'milestones'),
  getUpcomingMilestones: async () =>
    listOf(await apiFetch('/api/evolution/milestones/upcoming'), 'milestones'),
  pause: () => send('POST', '/api/evolution/pause', {}),
  resume: () => send('POST', '/api/evolution/resume', {}),
  rollback: (body: Json) => send('POST', '/api/evolution/rollback', body),
  reset: () => send('POST', '/api/evolution/reset', { confirm: true }),
  getHistory: async () => {
    const reply = await apiFetch<unknown>('/api/evolution/history');
    const r = isRecord(reply) ? reply : {};
    return { entries: listOf(r, 'history', 'entries'), total: num(r.count ?? r.total) };
  },
  getInsights: (days = 7) => apiFetch<unknown>(`/api/evolution/insights?days=${days}`),
  getRecommendations: () => apiFetch<unknown>('/api/evolution/recommendations'),
  getGrowthChart: (days = 30) => apiFetch(`/api/evolution/growth-chart?days=${days}`),
};

export const selfApi = {
  getProfile: () => apiFetch<Json>('/api/self/profile'),
  assess: () => apiFetch('/api/self/assess'),
  getState: () => apiFetch<Json>('/api/self/state'),
  getCapabilities: () => apiFetch<Json>('/api/self/capabilities'),
  getEmotions: () => apiFetch<Json>('/api/self/emotions'),
  getEvolutionReport: () => apiFetch<Json>('/api/self/evolution-report'),
  getEvolutionLog: async () => listOf(await apiFetch('/api/self/evolution-log'), 'evolutions'),
  triggerEvolution: () => send('POST', '/api/self/trigger-evolution'),
  getReflections: async () => listOf(await apiFetch('/api/self/reflections'), 'reflections'),
  deleteReflection: (id: string) => send('DELETE', `/api/self/reflections/${enc(id)}`),
  reflect: (body: Json) => send('POST', '/api/self/reflect', body),
  submitFeedback: (body: Json) => send('POST', '/api/self/feedback', body),
  submitCorrection: (body: Json) => send('POST', '/api/self/correction', body),
  getSettings: () => apiFetch<Json>('/api/self/settings'),
  updateSettings: async (body: Json) => {
    const reply = await send<unknown>('PUT', '/api/self/settings', body);
    return isRecord(reply) && isRecord(reply.settings) ? reply.settings : reply;
  },
};

export interface TouchSystem extends Json {
  cpu: number;
  memory: number;
  disk: number;
  network: Json;
}

export interface TouchEnvironment extends Json {
  temperature: number;
  humidity: number;
  noise_level: number;
  light_level: number;
}

export const perceptionApi = {
  analyzeVision: (body: Json) => send<Json>('POST', '/api/perception/vision/analyze', body),
  getVisionMemory: () => apiFetch<Json>('/api/perception/vision/memory'),
  getVisionRecent: async () => listOf(await apiFetch('/api/perception/vision/recent'), 'results'),
  transcribeAudio: (body: Json) => send('POST', '/api/perception/hearing/transcribe', body),
  detectEmotion: (body: Json) => send('POST', '/api/perception/hearing/detect-emotion', body),
  getSpeakers: async () => listOf(await apiFetch('/api/perception/hearing/speakers'), 'speakers'),
  getHearingMemory: () => apiFetch<Json>('/api/perception/hearing/memory'),
  feelTouch: () => apiFetch('/api/perception/touch/feel'),
  getTouchSystem: async (): Promise<TouchSystem> => {
    const reply = await apiFetch<unknown>('/api/perception/touch/system');
    const r = isRecord(reply) ? reply : {};
    return {
      cpu: num(r.cpu ?? r.cpu_percent),
      memory: num(r.memory ?? r.memory_percent),
      disk: num(r.disk ?? r.disk_percent),
      network: isRecord(r.network) ? r.network : {},
      ...r,
    } as TouchSystem;
  },
  getTouchEnvironment: async (): Promise<TouchEnvironment> => {
    const reply = await apiFetch<unknown>('/api/perception/touch/environment');
    const r = isRecord(reply) ? reply : {};
    return {
      temperature: num(r.temperature),
      humidity: num(r.humidity),
      noise_level: num(r.noise_level),
      light_level: num(r.light_level),
      ...r,
    } as TouchEnvironment;
  },
  fusionUnderstand: (body: Json) => send('POST', '/api/perception/fusion/understand', body),
  getFusionContext: () => apiFetch('/api/perception/fusion/context'),
  searchFusionMemory: async (query: string) =>
    listOf(await apiFetch(`/api/perception/fusion/memory?query=${enc(query)}`)),
  getFusionOverview: () => apiFetch('/api/perception/fusion/overview'),
  getPerceptionSettings: () => apiFetch('/api/perception/settings'),
  updatePerceptionSettings: (body: Json) => send('PUT', '/api/perception/settings', body),
};

export interface HallucinationStats {
  total_detections: number;
  accuracy_rate: number;
}

export interface HallucinationSettings extends Json {
  sensitivity?: number;
  auto_correct?: boolean;
}

export const hallucinationApi = {
  detect: (body: Json) => send<Json>('POST', '/api/hallucination/detect', body),
  extractClaims: async (body: Json) => {
    const reply = await send<unknown>('POST', '/api/hallucination/extract-claims', body);
    return listOf(reply, 'claims');
  },
  factCheck: async (claim: string, context?: string) => {
    const reply = await send<unknown>('POST', '/api/hallucination/fact-check', {
      claims: [{ text: claim, type: 'factual' }],
      context: { domain: context || 'general' },
    });
    const first = listOf(isRecord(reply) ? reply.results : undefined)[0];
    return first ?? { claim, verdict: 'unknown', confidence: 0, sources: [] };
  },
  verify: (text: string) =>
    send<Json>('POST', '/api/hallucination/verify', { claim: text, domain: 'general_knowledge' }),
  correct: (text: string) =>
    send<Json>('POST', '/api/hallucination/correct', { response: text, check_results: [] }),
  getDomainRisk: async (): Promise<Json> => {
    const reply = await apiFetch<unknown>('/api/hallucination/domain-risk');
    return isRecord(reply) ? reply : {};
  },
  getPatterns: async () => listOf(await apiFetch('/api/hallucination/patterns'), 'patterns'),
  getStats: async (): Promise<HallucinationStats> => {
    const reply = await apiFetch<unknown>('/api/hallucination/stats');
    const r = isRecord(reply) ? reply : {};
    return {
      total_detections: num(r.total_detections ?? r.total),
      accuracy_rate: num(r.accuracy_rate ?? r.accuracy),
    };
  },
  getHistory: async () => listOf(await apiFetch('/api/hallucination/history'), 'events'),
  getSettings: async (): Promise<HallucinationSettings> => {
    const reply = await apiFetch<unknown>('/api/hallucination/settings');
    return isRecord(reply) ? reply : {};
  },
  updateSettings: async (body: Json): Promise<HallucinationSettings> => {
    const reply = await send<unknown>('PUT', '/api/hallucination/settings', body);
    return isRecord(reply) && isRecord(reply.settings) ? reply.settings : isRecord(reply) ? reply : {};
  },
};

export interface AtRiskUser {
  user_id: string;
  username: string;
  risk_score: number;
  last_active: string;
  reasons: unknown[];
}

export interface Segment {
  name: string;
  count: number;
  avg_score: number;
}

export function normaliseAtRisk(item: unknown): AtRiskUser {
  const u = isRecord(item) ? item : {};
  const id = u.user_id === undefined || u.user_id === null ? '' : String(u.user_id);
  const risk = typeof u.risk_score === 'number' ? u.risk_score : u.churn_risk_score;
  return {
    user_id: id,
    username: typeof u.username === 'string' && u.username ? u.username : id,
    risk_score: num(risk),
    last_active: typeof u.last_active === 'string' ? u.last_active : '',
    reasons: Array.isArray(u.reasons) ? u.reasons : [],
  };
}

export function segmentsOf(reply: unknown): Segment[] {
  if (Array.isArray(reply)) return reply as Segment[];
  if (!isRecord(reply)) return [];
  if (Array.isArray(reply.segments)) return reply.segments as Segment[];
  if (!isRecord(reply.segments)) return [];
  return Object.entries(reply.segments).map(([name, value]) => {
    const v = isRecord(value) ? value : {};
    return { name, count: num(v.count), avg_score: num(v.avg_depth ?? v.avg_score) };
  });
}

export const loyaltyApi = {
  getDashboard: async (): Promise<Json> => {
    const reply = await apiFetch<unknown>('/api/loyalty/dashboard');
    return isRecord(reply) ? reply : {};
  },
  getRetention: () => apiFetch('/api/loyalty/retention'),
  getNps: () => apiFetch('/api/loyalty/nps'),
  getAtRisk: async () => listOf(await apiFetch('/api/loyalty/at-risk'), 'users').map(normaliseAtRisk),
  getUser: (id: string) => apiFetch(`/api/loyalty/user/${enc(id)}`),
  getUserJourney: (id: string) => apiFetch(`/api/loyalty/user/${enc(id)}/journey`),
  submitFeedback: (score: number, comment: string) =>
    send('POST', '/api/loyalty/feedback', { rating: score, comment }),
  triggerIntervention: (id: string) => send('POST', `/api/loyalty/user/${enc(id)}/intervene`),
  getDailyReport: () => apiFetch('/api/reports/daily'),
  getWeeklyReport: () => apiFetch('/api/reports/weekly'),
  getMonthlyReport: () => apiFetch('/api/reports/monthly'),
  getSegments: async () => segmentsOf(await apiFetch('/api/loyalty/segments')),
};
