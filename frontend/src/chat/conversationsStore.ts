import { create } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { apiFetch } from '../api/client';
import { createRequestGuard, userTicket } from '../api/requestGuard';
import { registerUserScopedStore } from '../api/userScopedState';
import { translate } from '../i18n';
import { chatPeers } from '../stores/chatPeers';
import { useTabStore } from '../stores/tabStore';
import { showToast } from '../stores/toastStore';
import { useUIStore } from '../stores/uiStore';
import { isRecord } from '../util/storage';
import { positiveInteger, type ConversationSummary, type Folder } from './types';

export const SEARCH_LIMIT = 200;

interface ConversationsData {
  conversations: ConversationSummary[];
  sharedConversations: ConversationSummary[];
  currentConvId: string | null;
  searchQuery: string;
  isLoading: boolean;
  folders: Folder[];
  activeFolderId: string | null;
}

export interface ConversationsState extends ConversationsData {
  loadConversations: () => Promise<void>;
  selectConversation: (id: string | null) => void;
  /** Creates a conversation and makes it current; answers its id, or null when it failed (toast shown). */
  createConversation: () => Promise<string | null>;
  deleteConversation: (id: string) => Promise<boolean>;
  togglePin: (id: string) => Promise<boolean>;
  setSearchQuery: (text: string) => void;
  renameConversation: (id: string, title: string) => Promise<boolean>;
  loadFolders: () => Promise<void>;
  setActiveFolder: (id: string | null) => void;
  moveToFolder: (id: string, folderId: string | null) => Promise<boolean>;
  shareConversation: (id: string) => Promise<boolean>;
  /** Makes the id current without touching the chat (a turn that created the conversation keeps its messages). */
  adoptConversation: (id: string) => void;
}

const INITIAL: ConversationsData = {
  conversations: [],
  sharedConversations: [],
  currentConvId: null,
  searchQuery: '',
  isLoading: false,
  folders: [],
  activeFolderId: null,
};

function summaryOf(raw: unknown): ConversationSummary | null {
  if (!isRecord(raw) || (typeof raw.id !== 'number' && typeof raw.id !== 'string')) return null;
  const folder = raw.folder_id;
  return {
    ...raw,
    id: String(raw.id),
    title: typeof raw.title === 'string' ? raw.title : '',
    pinned: raw.pinned === true || raw.pinned === 1,
    updated_at: typeof raw.updated_at === 'string' ? raw.updated_at : '',
    folder_id: folder === null || folder === undefined ? null : String(folder),
  };
}

function summaries(raw: unknown): ConversationSummary[] {
  return Array.isArray(raw) ? raw.map(summaryOf).filter((c): c is ConversationSummary => c !== null) : [];
}

function folderOf(raw: unknown): Folder | null {
  if (!isRecord(raw) || (typeof raw.id !== 'number' && typeof raw.id !== 'string')) return null;
  return {
    id: String(raw.id),
    name: typeof raw.name === 'string' ? raw.name : '',
    icon: typeof raw.icon === 'string' && raw.icon ? raw.icon : '📁',
  };
}

const conversationPath = (id: string) => `/api/conversations/${encodeURIComponent(id)}`;

function failed(err: unknown): false {
  showToast(err instanceof Error && err.message ? err.message : translate('operationFailed'), 'error');
  return false;
}

const listGuard = createRequestGuard();
const folderGuard = createRequestGuard();
let listController: AbortController | null = null;

const inWorkstation = () => useUIStore.getState().currentView === 'workstation';

export const useConversationsStore = create<ConversationsState>()((set, get) => ({
  ...INITIAL,

  async loadConversations() {
    listController?.abort();
    const controller = new AbortController();
    listController = controller;
    const ticket = listGuard.begin();
    set({ isLoading: true });
    const search = get().searchQuery.trim();
    const path = search
      ? `/api/conversations?search=${encodeURIComponent(search)}&limit=${SEARCH_LIMIT}`
      : '/api/conversations';
    try {
      const [list, shared] = await Promise.all([
        apiFetch<unknown>(path, { signal: controller.signal }),
        apiFetch<unknown>('/api/conversations/shared', { signal: controller.signal }).catch(() => []),
      ]);
      if (!ticket.isCurrent()) return;
      // The shared list has no search of its own: while searching it shows only titles that match.
      const needle = search.toLowerCase();
      const sharedShown = summaries(shared).filter((c) => !needle || c.title.toLowerCase().includes(needle));
      set({ conversations: summaries(list), sharedConversations: sharedShown, isLoading: false });
    } catch {
      if (ticket.isCurrent()) set({ isLoading: false });
    } finally {
      if (listController === controller) listController = null;
    }
  },

  selectConversation(id) {
    if (id !== null && inWorkstation()) {
      // The tab store saves the tab being left, restores or loads this one and makes it current.
      useTabStore.getState().openTab(id);
      return;
    }
    if (id === get().currentConvId) return;
    chatPeers()?.clear();
    set({ currentConvId: id });
  },

  async createConversation() {
    const ticket = userTicket();
    let id: string;
    try {
      const created = await apiFetch<unknown>('/api/conversations', { method: 'POST', body: '{}' });
      if (!isRecord(created) || (typeof created.id !== 'number' && typeof created.id !== 'string')) {
        throw new Error(translate('operationFailed'));
      }
      id = String(created.id);
    } catch (err) {
      return failed(err) || null;
    }
    if (!ticket.isCurrent()) return null;
    void get().loadConversations();
    if (inWorkstation()) {
      useTabStore.getState().openTab(id);
    } else {
      chatPeers()?.clear();
      set({ currentConvId: id });
    }
    return id;
  },

  async deleteConversation(id) {
    try {
      await apiFetch(conversationPath(id), { method: 'DELETE' });
    } catch (err) {
      return failed(err);
    }
    if (get().currentConvId === id) {
      chatPeers()?.clear();
      set({ currentConvId: null });
    }
    if (useTabStore.getState().openTabs.includes(id)) useTabStore.getState().closeTab(id);
    void get().loadConversations();
    return true;
  },

  async togglePin(id) {
    const conversation = get().conversations.find((c) => c.id === id);
    try {
      await apiFetch(`${conversationPath(id)}/pin`, {
        method: 'POST',
        body: JSON.stringify({ pinned: !conversation?.pinned }),
      });
    } catch (err) {
      return failed(err);
    }
    void get().loadConversations();
    return true;
  },

  setSearchQuery(text) {
    set({ searchQuery: text });
  },

  async renameConversation(id, title) {
    try {
      await apiFetch(`${conversationPath(id)}/title`, { method: 'PUT', body: JSON.stringify({ title }) });
    } catch (err) {
      return failed(err);
    }
    void get().loadConversations();
    return true;
  },

  async loadFolders() {
    const ticket = folderGuard.begin();
    let folders: Folder[] = [];
    try {
      const raw = await apiFetch<unknown>('/api/folders');
      folders = Array.isArray(raw) ? raw.map(folderOf).filter((f): f is Folder => f !== null) : [];
    } catch {
      // A failed folder load counts as no folders.
    }
    if (ticket.isCurrent()) set({ folders });
  },

  setActiveFolder(id) {
    set({ activeFolderId: id });
  },

  async moveToFolder(id, folderId) {
    const before = get().conversations.find((c) => c.id === id);
    if (!before) return false;
    const previous = before.folder_id ?? null;
    // The local move wins over a list load still in flight.
    listGuard.invalidate();
    set((s) => ({
      conversations: s.conversations.map((c) => (c.id === id ? { ...c, folder_id: folderId } : c)),
      isLoading: false,
    }));
    const ticket = userTicket();
    try {
      await apiFetch(`${conversationPath(id)}/folder`, {
        method: 'PUT',
        body: JSON.stringify({
          folder_id: folderId === null ? null : (positiveInteger(folderId) ?? folderId),
        }),
      });
      return true;
    } catch (err) {
      // Only this item goes back, and only if nothing moved it since.
      if (ticket.isCurrent()) {
        set((s) => ({
          conversations: s.conversations.map((c) =>
            c.id === id && (c.folder_id ?? null) === folderId ? { ...c, folder_id: previous } : c,
          ),
        }));
      }
      return failed(err);
    }
  },

  async shareConversation(id) {
    try {
      await apiFetch(`${conversationPath(id)}/share`, { method: 'POST' });
    } catch (err) {
      return failed(err);
    }
    showToast(translate('conversationShared'), 'success');
    void get().loadConversations();
    return true;
  },

  adoptConversation(id) {
    set({ currentConvId: id });
  },
}));

export function resetConversationsStore(): void {
  listController?.abort();
  listController = null;
  useConversationsStore.setState({ ...INITIAL });
}

registerUserScopedStore('conversations', resetConversationsStore);

export function useActiveConversation() {
  return useConversationsStore(
    useShallow((s) => ({
      currentConvId: s.currentConvId,
      selectConversation: s.selectConversation,
      createConversation: s.createConversation,
    })),
  );
}

export function useConversationList() {
  return useConversationsStore(
    useShallow((s) => ({
      conversations: s.conversations,
      isLoading: s.isLoading,
      searchQuery: s.searchQuery,
      folders: s.folders,
      activeFolderId: s.activeFolderId,
      loadConversations: s.loadConversations,
      setSearchQuery: s.setSearchQuery,
    })),
  );
}
