import { create } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { apiFetch } from '../api/client';
import { createKeyedRequestGuard, userTicket } from '../api/requestGuard';
import { registerUserScopedStore } from '../api/userScopedState';
import { isRecord } from '../util/storage';

export const MAX_MESSAGE_RECORDS = 200;

export interface UsageRecord {
  role?: string;
  tokens?: number;
  inputTokens?: number;
  outputTokens?: number;
  cachedTokens?: number;
  costUsd?: number;
  model?: string;
  conversationId?: string;
}

export interface RecordedUsage extends UsageRecord {
  /** Milliseconds since the epoch when it was recorded. */
  timestamp: number;
}

export interface ContextBreakdown {
  system: number;
  context_data: number;
  history: number;
  input: number;
  tools: number;
  overhead: number;
}

export interface ContextStats {
  conversation_id: number | null;
  model: string;
  window_source: string;
  source: string;
  window_estimated: boolean;
  cache_hit_rate: number | null;
  context_window: number;
  context_tokens: number;
  usage_ratio: number;
  output_reserve: number;
  last_input_tokens: number;
  last_output_tokens: number;
  cached_tokens: number;
  compression_count: number;
  compression_auto_count: number;
  compression_manual_count: number;
  breakdown: ContextBreakdown;
}

export interface UsageAmount {
  tokens: number;
  cost: number;
}

export interface UsageBudget {
  dailyLimit: number;
  monthlyLimit: number;
  dailyUsed: number;
  monthlyUsed: number;
  alertThreshold: number;
}

export interface RateLimitInfo {
  limit: number;
  remaining: number;
  resetAt: number;
}

export interface TrendEntry {
  date: string;
  tokens: number;
  cost: number;
}

const NUMBER_FIELDS = [
  'context_window',
  'context_tokens',
  'usage_ratio',
  'output_reserve',
  'last_input_tokens',
  'last_output_tokens',
  'cached_tokens',
  'compression_count',
  'compression_auto_count',
  'compression_manual_count',
] as const;
const TEXT_FIELDS = ['model', 'window_source', 'source'] as const;
const BREAKDOWN_FIELDS = ['system', 'context_data', 'history', 'input', 'tools', 'overhead'] as const;

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** Context statistics are used only when complete. */
export function isContextStats(value: unknown): value is ContextStats {
  if (!isRecord(value)) return false;
  if (value.conversation_id !== null && !isNumber(value.conversation_id)) return false;
  if (typeof value.window_estimated !== 'boolean') return false;
  if (value.cache_hit_rate !== null && !isNumber(value.cache_hit_rate)) return false;
  if (!TEXT_FIELDS.every((name) => typeof value[name] === 'string')) return false;
  if (!NUMBER_FIELDS.every((name) => isNumber(value[name]))) return false;
  const breakdown = value.breakdown;
  return isRecord(breakdown) && BREAKDOWN_FIELDS.every((name) => isNumber(breakdown[name]));
}

interface TokenUsageData {
  sessionTokens: number;
  sessionInputTokens: number;
  sessionOutputTokens: number;
  sessionCachedTokens: number;
  sessionCost: number;
  messageCount: number;
  messageTokens: RecordedUsage[];
  contextStatsByConv: Record<string, ContextStats>;
  contextLoadingByConv: Record<string, boolean>;
  compressingByConv: Record<string, boolean>;
  todayUsage: UsageAmount | null;
  monthlyUsage: UsageAmount | null;
  byModel: unknown;
  budget: UsageBudget | null;
  rateLimit: RateLimitInfo | null;
  dailyTrend: TrendEntry[];
  hourlyTrend: TrendEntry[];
  lastLoaded: number;
  dashboardLoading: boolean;
  dashboardError: boolean;
}

export interface TokenUsageState extends TokenUsageData {
  recordMessage: (record: UsageRecord) => void;
  setConversationContextStats: (conversationId: string | number, stats: ContextStats) => void;
  loadConversationContextStats: (conversationId: string | number, model?: string) => Promise<void>;
  compressConversation: (conversationId: string | number) => Promise<boolean>;
  resetSession: () => void;
}

const INITIAL: TokenUsageData = {
  sessionTokens: 0,
  sessionInputTokens: 0,
  sessionOutputTokens: 0,
  sessionCachedTokens: 0,
  sessionCost: 0,
  messageCount: 0,
  messageTokens: [],
  contextStatsByConv: {},
  contextLoadingByConv: {},
  compressingByConv: {},
  todayUsage: null,
  monthlyUsage: null,
  byModel: null,
  budget: null,
  rateLimit: null,
  dailyTrend: [],
  hourlyTrend: [],
  lastLoaded: 0,
  dashboardLoading: false,
  dashboardError: false,
};

const num = (value: number | undefined) => (isNumber(value) ? value : 0);

/** Queries and events per conversation: an answer older than the last of them is dropped. */
const statsGuard = createKeyedRequestGuard<string>();
/** The model of the last query per conversation, repeated after a compression. */
const lastQueryModel = new Map<string, string | undefined>();

function statsPath(key: string, model?: string): string {
  const base = `/api/conversations/${encodeURIComponent(key)}/context-stats`;
  return model && model !== 'auto' ? `${base}?model=${encodeURIComponent(model)}` : base;
}

export const useTokenUsageStore = create<TokenUsageState>()((set, get) => {
  const setFlag = (field: 'contextLoadingByConv' | 'compressingByConv', key: string, on: boolean) =>
    set((s) => {
      const next = { ...s[field] };
      if (on) next[key] = true;
      else delete next[key];
      return { [field]: next } as Partial<TokenUsageData>;
    });

  return {
    ...INITIAL,

    recordMessage(record) {
      set((s) => ({
        sessionTokens: s.sessionTokens + num(record.tokens),
        sessionInputTokens: s.sessionInputTokens + num(record.inputTokens),
        sessionOutputTokens: s.sessionOutputTokens + num(record.outputTokens),
        sessionCachedTokens: s.sessionCachedTokens + num(record.cachedTokens),
        sessionCost: s.sessionCost + num(record.costUsd),
        messageCount: s.messageCount + 1,
        messageTokens: [...s.messageTokens, { ...record, timestamp: Date.now() }].slice(-MAX_MESSAGE_RECORDS),
      }));
    },

    setConversationContextStats(conversationId, stats) {
      const key = String(conversationId);
      // An event is newer than any query still in flight.
      statsGuard.invalidate(key);
      set((s) => {
        const loading = { ...s.contextLoadingByConv };
        delete loading[key];
        return {
          contextStatsByConv: { ...s.contextStatsByConv, [key]: stats },
          contextLoadingByConv: loading,
        };
      });
    },

    async loadConversationContextStats(conversationId, model) {
      const key = String(conversationId);
      lastQueryModel.set(key, model);
      const ticket = statsGuard.begin(key);
      setFlag('contextLoadingByConv', key, true);
      try {
        const stats = await apiFetch<unknown>(statsPath(key, model));
        if (!ticket.isCurrent()) return;
        if (isContextStats(stats)) get().setConversationContextStats(key, stats);
        else setFlag('contextLoadingByConv', key, false);
      } catch (err) {
        if (ticket.isCurrent()) setFlag('contextLoadingByConv', key, false);
        console.warn('[tokens] context statistics could not be loaded', err);
      }
    },

    async compressConversation(conversationId) {
      const key = String(conversationId);
      if (get().compressingByConv[key]) return false;
      const user = userTicket();
      const ticket = statsGuard.begin(key);
      setFlag('compressingByConv', key, true);
      try {
        const reply = await apiFetch<unknown>(`/api/conversations/${encodeURIComponent(key)}/compress`, {
          method: 'POST',
        });
        if (!user.isCurrent()) return true;
        if (ticket.isCurrent()) {
          const stats = isRecord(reply) ? reply.context_stats : undefined;
          if (isContextStats(stats)) get().setConversationContextStats(key, stats);
          else void get().loadConversationContextStats(key, lastQueryModel.get(key));
        } else {
          // A query started meanwhile answered for the uncompressed context.
          void get().loadConversationContextStats(key, lastQueryModel.get(key));
        }
        return true;
      } catch (err) {
        console.warn('[tokens] compression failed', err);
        return false;
      } finally {
        if (user.isCurrent()) setFlag('compressingByConv', key, false);
      }
    },

    resetSession() {
      set({
        sessionTokens: 0,
        sessionInputTokens: 0,
        sessionOutputTokens: 0,
        sessionCachedTokens: 0,
        sessionCost: 0,
        messageCount: 0,
        messageTokens: [],
      });
    },
  };
});

export function resetTokenUsageStore(): void {
  lastQueryModel.clear();
  useTokenUsageStore.setState({ ...INITIAL });
}

registerUserScopedStore('tokenUsage', resetTokenUsageStore);

export function useSessionUsage() {
  return useTokenUsageStore(
    useShallow((s) => ({
      sessionTokens: s.sessionTokens,
      sessionInputTokens: s.sessionInputTokens,
      sessionOutputTokens: s.sessionOutputTokens,
      sessionCachedTokens: s.sessionCachedTokens,
      sessionCost: s.sessionCost,
      messageCount: s.messageCount,
    })),
  );
}
