import { create } from 'zustand';
import { consciousnessApi } from '../../api/consciousness';
import { createRequestGuard, userTicket } from '../../api/requestGuard';
import { registerUserScopedStore } from '../../api/userScopedState';
import { translate } from '../../i18n';
import { showToast } from '../../stores/toastStore';
import { isRecord } from '../../util/storage';
import { evolutionApi, listOf } from './api';

// The dashboard's cards that load once per mount: wisdom, daily summaries,
// decisions, growth insights and recommendations. The snapshot itself lives
// in the consciousness store.

type Row = Record<string, unknown>;

export interface ConsciousnessCardsState {
  wisdom: Row[];
  summaries: Row[];
  decisions: Row[];
  insights: Row[];
  recommendations: Row[];
  insightsLoading: boolean;
  summariesLoading: boolean;
  generating: boolean;
  /** The decision whose deactivation runs, or null. */
  deactivating: string | null;

  loadWisdom: () => Promise<void>;
  loadSummaries: () => Promise<void>;
  loadDecisions: () => Promise<void>;
  loadInsights: () => Promise<void>;
  generateSummary: () => Promise<boolean>;
  deactivateDecision: (id: string) => Promise<boolean>;
}

const INITIAL = {
  wisdom: [] as Row[],
  summaries: [] as Row[],
  decisions: [] as Row[],
  insights: [] as Row[],
  recommendations: [] as Row[],
  insightsLoading: false,
  summariesLoading: false,
  generating: false,
  deactivating: null as string | null,
};

const guards = {
  wisdom: createRequestGuard(),
  summaries: createRequestGuard(),
  decisions: createRequestGuard(),
  insights: createRequestGuard(),
};

const rows = (value: unknown): Row[] => listOf<unknown>(value).filter(isRecord);

function failureMessage(err: unknown): string {
  return err instanceof Error && err.message ? err.message : translate('operationFailed');
}

export const useConsciousnessCardsStore = create<ConsciousnessCardsState>()((set, get) => ({
  ...INITIAL,

  loadWisdom: async () => {
    const ticket = guards.wisdom.begin();
    try {
      const wisdom = rows(await consciousnessApi.getWisdom(10));
      if (ticket.isCurrent()) set({ wisdom });
    } catch (err) {
      console.warn('[consciousness] wisdom failed', err);
      if (ticket.isCurrent()) set({ wisdom: [] });
    }
  },

  loadSummaries: async () => {
    const ticket = guards.summaries.begin();
    set({ summariesLoading: true });
    try {
      const summaries = rows(await consciousnessApi.getDailySummaries(7));
      if (ticket.isCurrent()) set({ summaries, summariesLoading: false });
    } catch (err) {
      console.warn('[consciousness] daily summaries failed', err);
      if (ticket.isCurrent()) set({ summaries: [], summariesLoading: false });
    }
  },

  loadDecisions: async () => {
    const ticket = guards.decisions.begin();
    try {
      const decisions = rows(await consciousnessApi.getDecisions(15));
      if (ticket.isCurrent()) set({ decisions });
    } catch (err) {
      console.warn('[consciousness] decisions failed', err);
      if (ticket.isCurrent()) set({ decisions: [] });
    }
  },

  loadInsights: async () => {
    const ticket = guards.insights.begin();
    set({ insightsLoading: true });
    const [insights, recommendations] = await Promise.allSettled([
      evolutionApi.getInsights(7),
      evolutionApi.getRecommendations(),
    ]);
    if (!ticket.isCurrent()) return;
    for (const part of [insights, recommendations]) {
      if (part.status === 'rejected') console.warn('[consciousness] growth insights failed', part.reason);
    }
    set({
      insights: insights.status === 'fulfilled' ? rows(listOf(insights.value, 'insights')) : [],
      recommendations:
        recommendations.status === 'fulfilled' ? rows(listOf(recommendations.value, 'recommendations')) : [],
      insightsLoading: false,
    });
  },

  generateSummary: async () => {
    if (get().generating) return false;
    const ticket = userTicket();
    set({ generating: true });
    try {
      await consciousnessApi.generateDailySummary();
      if (!ticket.isCurrent()) return false;
      set({ generating: false });
      await get().loadSummaries();
      return true;
    } catch (err) {
      if (!ticket.isCurrent()) return false;
      set({ generating: false });
      showToast(failureMessage(err), 'error');
      return false;
    }
  },

  deactivateDecision: async (id) => {
    if (get().deactivating !== null) return false;
    const ticket = userTicket();
    set({ deactivating: id });
    try {
      await consciousnessApi.deactivateDecision(id);
      if (!ticket.isCurrent()) return false;
      guards.decisions.invalidate(); // a list in flight may still hold the row
      set((s) => ({ deactivating: null, decisions: s.decisions.filter((d) => String(d.id) !== id) }));
      return true;
    } catch (err) {
      if (!ticket.isCurrent()) return false;
      set({ deactivating: null });
      showToast(failureMessage(err), 'error');
      return false;
    }
  },
}));

export function resetConsciousnessCards(): void {
  for (const guard of Object.values(guards)) guard.invalidate();
  useConsciousnessCardsStore.setState(INITIAL);
}

registerUserScopedStore('consciousnessCards', resetConsciousnessCards);
