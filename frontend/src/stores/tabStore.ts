import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { translateFormat } from '../i18n';
import { registerUserScopedStore } from '../api/userScopedState';
import { isRecord, safeLocalStorage } from '../util/storage';
import { STORAGE_KEYS } from '../util/storageKeys';
import { chatPeers, type ChatSnapshot, type SessionMessage } from './chatPeers';
import { showToast } from './toastStore';

export const MAX_TABS = 20;
const MAX_RECENTLY_CLOSED = 5;
const TEMP_PREFIX = 'temp_';

export interface TabSession extends ChatSnapshot {
  scrollPosition: number;
}

interface TabState {
  openTabs: string[];
  activeTabId: string | null;
  sessions: Record<string, TabSession>;
  recentlyClosed: string[];
  openTab: (id: string) => void;
  switchTab: (id: string) => void;
  saveSession: (id: string) => void;
  restoreSession: (id: string) => void;
  closeTab: (id: string) => void;
  closeOtherTabs: (id: string) => void;
  closeRightTabs: (id: string) => void;
  reopenLastClosed: () => void;
  reorderTabs: (from: number, to: number) => void;
  openOptimisticTab: () => Promise<string>;
  replaceTabId: (oldId: string, newId: string) => void;
  appendChunkToSession: (id: string, text: string) => void;
  finalizeSessionStream: (id: string) => void;
  updateSessionLastAssistantUsage: (id: string, tokens: number, costUsd: number) => void;
  setSessionMessageStatus: (id: string, messageId: string, status: string) => void;
  invalidateSession: (id: string) => void;
}

const INITIAL = {
  openTabs: [] as string[],
  activeTabId: null as string | null,
  sessions: {} as Record<string, TabSession>,
  recentlyClosed: [] as string[],
};

export function isTempTabId(id: string): boolean {
  return id.startsWith(TEMP_PREFIX);
}

export function newTempTabId(): string {
  const random = Math.random().toString(36).slice(2, 6).padEnd(4, '0');
  return `${TEMP_PREFIX}${Date.now()}_${random}`;
}

function showTabLimitToast(): void {
  showToast(translateFormat('tabs_maxTabs', { max: MAX_TABS }), 'info');
}

function randomId(): string {
  return typeof crypto !== 'undefined' && 'randomUUID' in crypto
    ? crypto.randomUUID()
    : `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

function without<T>(record: Record<string, T>, ...ids: string[]): Record<string, T> {
  const copy = { ...record };
  for (const id of ids) delete copy[id];
  return copy;
}

function pick<T>(record: Record<string, T>, ids: string[]): Record<string, T> {
  const kept: Record<string, T> = {};
  for (const id of ids) if (id in record) kept[id] = record[id];
  return kept;
}

/** The well-formed fields of a stored entry; anything else keeps its initial value. */
function storedTabs(value: unknown): Partial<Pick<TabState, 'openTabs' | 'activeTabId'>> {
  if (!isRecord(value)) return {};
  const stored: Partial<Pick<TabState, 'openTabs' | 'activeTabId'>> = {};
  const { openTabs, activeTabId } = value;
  if (Array.isArray(openTabs) && openTabs.every((id) => typeof id === 'string')) stored.openTabs = openTabs;
  // The active tab must be one of the open ones (there are none initially).
  if (activeTabId === null || (typeof activeTabId === 'string' && stored.openTabs?.includes(activeTabId))) {
    stored.activeTabId = activeTabId;
  }
  return stored;
}

export const useTabStore = create<TabState>()(
  persist(
    (set, get) => {
      /** Makes `id` the restored, current conversation. */
      const activate = (id: string) => {
        get().restoreSession(id);
        chatPeers()?.setCurrentConversationId(id);
      };

      return {
        ...INITIAL,

        openTab(id) {
          const { openTabs, activeTabId } = get();
          if (openTabs.includes(id)) {
            if (activeTabId !== id) get().switchTab(id);
            return;
          }
          if (openTabs.length >= MAX_TABS) {
            showTabLimitToast();
            return;
          }
          set({ openTabs: [...openTabs, id] });
          get().switchTab(id);
        },

        switchTab(id) {
          const { activeTabId } = get();
          if (activeTabId === id) return;
          if (activeTabId !== null) get().saveSession(activeTabId);
          set({ activeTabId: id });
          activate(id);
        },

        saveSession(id) {
          const peers = chatPeers();
          if (!peers) return;
          const { messages, streamingContent, isStreaming } = peers.snapshot();
          set((s) => ({
            sessions: { ...s.sessions, [id]: { messages, streamingContent, isStreaming, scrollPosition: 0 } },
          }));
        },

        restoreSession(id) {
          const peers = chatPeers();
          if (!peers) return;
          const session = get().sessions[id];
          if (session) {
            peers.restore(session);
            return;
          }
          peers.clear();
          if (!isTempTabId(id)) void peers.loadMessages(id);
        },

        closeTab(id) {
          const { openTabs, activeTabId, recentlyClosed, sessions } = get();
          const index = openTabs.indexOf(id);
          if (index === -1) return;
          const remaining = openTabs.filter((tab) => tab !== id);
          let nextActive = activeTabId;
          if (activeTabId === id) {
            if (remaining.length === 0) nextActive = null;
            else if (index >= remaining.length) nextActive = remaining[remaining.length - 1];
            else nextActive = remaining[index];
          }
          const closed = isTempTabId(id)
            ? recentlyClosed
            : [id, ...recentlyClosed.filter((other) => other !== id)].slice(0, MAX_RECENTLY_CLOSED);
          set({
            openTabs: remaining,
            activeTabId: nextActive,
            sessions: without(sessions, id),
            recentlyClosed: closed,
          });
          if (activeTabId !== id) return;
          // The chat showed the closed tab: show its successor, or nothing.
          if (nextActive !== null) {
            activate(nextActive);
          } else {
            const peers = chatPeers();
            peers?.clear();
            peers?.setCurrentConversationId(null);
          }
        },

        closeOtherTabs(id) {
          const { activeTabId, sessions } = get();
          set({ openTabs: [id], activeTabId: id, sessions: pick(sessions, [id]) });
          if (activeTabId !== id) get().restoreSession(id);
          chatPeers()?.setCurrentConversationId(id);
        },

        closeRightTabs(id) {
          const { openTabs, activeTabId, sessions } = get();
          const index = openTabs.indexOf(id);
          if (index === -1) return;
          const kept = openTabs.slice(0, index + 1);
          const activeKept = activeTabId !== null && kept.includes(activeTabId);
          const nextActive = activeKept ? activeTabId : id;
          set({ openTabs: kept, activeTabId: nextActive, sessions: pick(sessions, kept) });
          // The tab the user is on stays as it is (its answer may still be
          // streaming); only a newly active tab gets its saved session back.
          if (activeKept) chatPeers()?.setCurrentConversationId(nextActive);
          else activate(nextActive);
        },

        reopenLastClosed() {
          const [last, ...rest] = get().recentlyClosed;
          if (last === undefined) return;
          set({ recentlyClosed: rest });
          get().openTab(last);
        },

        reorderTabs(from, to) {
          const tabs = [...get().openTabs];
          if (from < 0 || from >= tabs.length || to < 0 || to >= tabs.length) return;
          const [moved] = tabs.splice(from, 1);
          tabs.splice(to, 0, moved);
          set({ openTabs: tabs });
        },

        async openOptimisticTab() {
          const { openTabs, activeTabId } = get();
          if (openTabs.length >= MAX_TABS) {
            showTabLimitToast();
            throw new Error(translateFormat('tabs_maxTabs', { max: MAX_TABS }));
          }
          if (activeTabId !== null) get().saveSession(activeTabId);
          const tempId = newTempTabId();
          set({ openTabs: [...openTabs, tempId], activeTabId: tempId });
          const peers = chatPeers();
          peers?.clear();
          peers?.setCurrentConversationId(tempId);
          try {
            if (!peers) throw new Error('conversations are not available');
            const newId = await peers.createConversation();
            get().replaceTabId(tempId, newId);
            return newId;
          } catch (err) {
            get().closeTab(tempId);
            throw err;
          }
        },

        replaceTabId(oldId, newId) {
          const { openTabs, activeTabId, sessions } = get();
          const tabs: string[] = [];
          for (const tab of openTabs) {
            const next = tab === oldId ? newId : tab;
            if (!tabs.includes(next)) tabs.push(next);
          }
          const moved = without(sessions, oldId);
          if (sessions[oldId]) moved[newId] = sessions[oldId];
          const wasActive = activeTabId === oldId;
          set({ openTabs: tabs, sessions: moved, activeTabId: wasActive ? newId : activeTabId });
          if (wasActive) chatPeers()?.setCurrentConversationId(newId);
        },

        appendChunkToSession(id, text) {
          set((s) => {
            const session = s.sessions[id] ?? {
              messages: [],
              streamingContent: '',
              isStreaming: false,
              scrollPosition: 0,
            };
            return {
              sessions: {
                ...s.sessions,
                [id]: { ...session, streamingContent: session.streamingContent + text, isStreaming: true },
              },
            };
          });
        },

        finalizeSessionStream(id) {
          const session = get().sessions[id];
          if (!session) return;
          // A session that never had messages of its own is dropped, so the next
          // activation loads the whole conversation from the backend.
          if (session.messages.length === 0) {
            get().invalidateSession(id);
            return;
          }
          const messages: SessionMessage[] = session.streamingContent
            ? [
                ...session.messages,
                {
                  id: randomId(),
                  role: 'assistant',
                  content: session.streamingContent,
                  created_at: new Date().toISOString(),
                },
              ]
            : session.messages;
          set((s) => ({
            sessions: {
              ...s.sessions,
              [id]: { ...session, messages, streamingContent: '', isStreaming: false },
            },
          }));
        },

        updateSessionLastAssistantUsage(id, tokens, costUsd) {
          const session = get().sessions[id];
          if (!session) return;
          const index = session.messages.map((m) => m.role).lastIndexOf('assistant');
          if (index === -1) return;
          const messages = session.messages.slice();
          messages[index] = { ...messages[index], tokens, costUsd };
          set((s) => ({ sessions: { ...s.sessions, [id]: { ...session, messages } } }));
        },

        setSessionMessageStatus(id, messageId, status) {
          const session = get().sessions[id];
          if (!session) return;
          const messages = session.messages.map((m) => (m.id === messageId ? { ...m, status } : m));
          set((s) => ({ sessions: { ...s.sessions, [id]: { ...session, messages } } }));
        },

        invalidateSession(id) {
          set((s) => ({ sessions: without(s.sessions, id) }));
        },
      };
    },
    {
      name: STORAGE_KEYS.workstationTabs,
      version: 0,
      storage: createJSONStorage(() => safeLocalStorage),
      partialize: ({ openTabs, activeTabId }) => ({ openTabs, activeTabId }),
      merge: (stored, current) => ({ ...current, ...storedTabs(stored) }),
    },
  ),
);

export function resetTabStore(): void {
  useTabStore.setState({ ...INITIAL });
}

registerUserScopedStore('tabs', resetTabStore);
