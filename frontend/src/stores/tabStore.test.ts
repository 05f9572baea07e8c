import { beforeEach, describe, expect, it, vi } from 'vitest';
import { registerChatPeers, type ChatPeers, type ChatSnapshot } from './chatPeers';
import { MAX_TABS, isTempTabId, resetTabStore, useTabStore } from './tabStore';
import { useToastStore } from './toastStore';

// A small in-memory chat/conversation pair standing in for the chat stores.
class MemoryChat implements ChatPeers {
  chat: ChatSnapshot = { messages: [], streamingContent: '', isStreaming: false };
  current: string | null = null;
  loaded: string[] = [];
  nextId = 'conv-new';
  failCreate = false;
  snapshot = () => ({ ...this.chat });
  restore = (s: ChatSnapshot) => {
    this.chat = { ...s };
  };
  clear = () => {
    this.chat = { messages: [], streamingContent: '', isStreaming: false };
  };
  loadMessages = (id: string) => {
    this.loaded.push(id);
  };
  currentConversationId = () => this.current;
  setCurrentConversationId = (id: string | null) => {
    this.current = id;
  };
  createConversation = async () => {
    if (this.failCreate) throw new Error('create failed');
    return this.nextId;
  };
}

let chat: MemoryChat;
const tabs = () => useTabStore.getState();

beforeEach(() => {
  resetTabStore();
  useToastStore.setState({ items: [], overflow: 0 });
  chat = new MemoryChat();
  registerChatPeers(chat);
});

describe('opening', () => {
  it('shows the limit toast on the 21st tab and keeps 20', () => {
    for (let i = 0; i < MAX_TABS; i++) tabs().openTab(`c${i}`);
    tabs().openTab('c20');
    expect(tabs().openTabs).toHaveLength(20);
    expect(tabs().activeTabId).toBe('c19');
    expect(useToastStore.getState().items.map((t) => [t.message, t.type])).toEqual([
      ['最多開啟 20 個分頁', 'info'],
    ]);
  });

  it('saves the active session and restores a saved one when switching', () => {
    tabs().openTab('a');
    chat.chat = {
      messages: [{ id: 'm1', role: 'user', content: 'hi' }],
      streamingContent: 'x',
      isStreaming: true,
    };
    tabs().openTab('b');
    expect(chat.loaded).toEqual(['a', 'b']);
    expect(chat.chat.messages).toEqual([]);
    tabs().switchTab('a');
    expect(chat.chat.messages).toEqual([{ id: 'm1', role: 'user', content: 'hi' }]);
    expect(chat.current).toBe('a');
    expect(tabs().sessions.a.scrollPosition).toBe(0);
  });

  it('persists only the open tabs and the active tab', () => {
    tabs().openTab('a');
    expect(JSON.parse(localStorage.getItem('workstation-tabs') ?? '{}')).toEqual({
      state: { openTabs: ['a'], activeTabId: 'a' },
      version: 0,
    });
  });

  it.each([
    [{ openTabs: null, activeTabId: 7 }],
    [{ openTabs: 'abc', activeTabId: 'a' }],
    [{ openTabs: ['a', 3], activeTabId: { id: 'a' } }],
    ['not an object'],
  ])('starts empty from a malformed stored entry %j', async (state) => {
    localStorage.setItem('workstation-tabs', JSON.stringify({ state, version: 0 }));
    await useTabStore.persist.rehydrate();
    expect(tabs().openTabs).toEqual([]);
    expect(tabs().activeTabId).toBeNull();
    tabs().openTab('x');
    expect(tabs().openTabs).toEqual(['x']);
  });

  it('loads a well-formed stored entry', async () => {
    localStorage.setItem(
      'workstation-tabs',
      JSON.stringify({ state: { openTabs: ['a', 'b'], activeTabId: 'b' }, version: 0 }),
    );
    await useTabStore.persist.rehydrate();
    expect(tabs()).toMatchObject({ openTabs: ['a', 'b'], activeTabId: 'b' });
  });

  it('opens tabs even when storage refuses to write', () => {
    const refuse = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    try {
      expect(() => tabs().openTab('a')).not.toThrow();
    } finally {
      refuse.mockRestore();
    }
    expect(tabs().openTabs).toEqual(['a']);
    expect(chat.current).toBe('a');
  });
});

describe('closing', () => {
  it.each([
    ['the active middle tab activates its right neighbour', ['a', 'b', 'c'], 'b', 'b', 'c'],
    ['the active last tab activates the new last tab', ['a', 'b', 'c'], 'c', 'c', 'b'],
    ['the active first tab activates the next one', ['a', 'b', 'c'], 'a', 'a', 'b'],
    ['an inactive tab keeps the active one', ['a', 'b', 'c'], 'c', 'a', 'c'],
    ['the only tab leaves none', ['a'], 'a', 'a', null],
  ])('closing %s', (_name, open, active, closed, expected) => {
    for (const id of open) tabs().openTab(id);
    tabs().switchTab(active);
    tabs().closeTab(closed);
    expect(tabs().activeTabId).toBe(expected);
    expect(tabs().openTabs).toEqual(open.filter((id) => id !== closed));
    expect(chat.current).toBe(expected);
  });

  it('remembers up to five closed ids, newest first, and reopens the last', () => {
    for (const id of ['a', 'b', 'c', 'd', 'e', 'f', 'temp_1_abcd']) tabs().openTab(id);
    for (const id of ['a', 'b', 'c', 'd', 'e', 'f', 'temp_1_abcd']) tabs().closeTab(id);
    expect(tabs().recentlyClosed).toEqual(['f', 'e', 'd', 'c', 'b']);
    tabs().reopenLastClosed();
    expect(tabs().openTabs).toEqual(['f']);
    expect(tabs().recentlyClosed).toEqual(['e', 'd', 'c', 'b']);
  });

  it('closes the others and those to the right', () => {
    for (const id of ['a', 'b', 'c', 'd']) tabs().openTab(id);
    tabs().closeRightTabs('b');
    expect(tabs().openTabs).toEqual(['a', 'b']);
    expect(tabs().activeTabId).toBe('b');
    tabs().closeOtherTabs('a');
    expect(tabs().openTabs).toEqual(['a']);
    expect(chat.current).toBe('a');
  });
});

describe('closing without disturbing the chat', () => {
  it('leaves the active tab as it is (a streaming answer stays) when the tabs to its right close', () => {
    for (const id of ['a', 'b', 'c']) tabs().openTab(id);
    tabs().switchTab('a');
    tabs().switchTab('b');
    // Saved when the user left b earlier; b has moved on since.
    chat.chat = { messages: [], streamingContent: 'answer so f', isStreaming: true };
    tabs().closeRightTabs('b');
    expect(tabs().openTabs).toEqual(['a', 'b']);
    expect(chat.chat).toEqual({ messages: [], streamingContent: 'answer so f', isStreaming: true });
    expect(chat.current).toBe('b');
  });

  it('activates and restores the kept tab when the active one was to its right', () => {
    tabs().openTab('a');
    chat.chat = {
      messages: [{ id: 'm', role: 'user', content: 'in a' }],
      streamingContent: '',
      isStreaming: false,
    };
    for (const id of ['b', 'c']) tabs().openTab(id);
    tabs().closeRightTabs('a');
    expect(tabs().activeTabId).toBe('a');
    expect(chat.current).toBe('a');
    expect(chat.chat.messages.map((m) => m.content)).toEqual(['in a']);
  });

  it('leaves the chat alone when a tab closes while none is active', () => {
    for (const id of ['a', 'b']) tabs().openTab(id);
    useTabStore.setState({ activeTabId: null });
    chat.current = 'elsewhere';
    chat.chat = {
      messages: [{ id: 'm', role: 'user', content: 'hi' }],
      streamingContent: '',
      isStreaming: false,
    };
    tabs().closeTab('a');
    expect(tabs().openTabs).toEqual(['b']);
    expect(chat.chat.messages).toHaveLength(1);
    expect(chat.current).toBe('elsewhere');
  });
});

describe('optimistic tabs and background streams', () => {
  it('replaces the temporary id with the created conversation', async () => {
    tabs().openTab('a');
    const id = await tabs().openOptimisticTab();
    expect(id).toBe('conv-new');
    expect(tabs().openTabs).toEqual(['a', 'conv-new']);
    expect(tabs().activeTabId).toBe('conv-new');
    expect(chat.current).toBe('conv-new');
  });

  it('closes the temporary tab when creation fails', async () => {
    tabs().openTab('a');
    chat.failCreate = true;
    await expect(tabs().openOptimisticTab()).rejects.toThrow('create failed');
    expect(tabs().openTabs).toEqual(['a']);
    expect(tabs().openTabs.some(isTempTabId)).toBe(false);
  });

  it('collects chunks of a background tab into one assistant message', () => {
    tabs().openTab('a');
    chat.chat = {
      messages: [{ id: 'u', role: 'user', content: 'q' }],
      streamingContent: '',
      isStreaming: false,
    };
    tabs().openTab('b');
    tabs().appendChunkToSession('a', 'Hel');
    tabs().appendChunkToSession('a', 'lo');
    expect(tabs().sessions.a).toMatchObject({ streamingContent: 'Hello', isStreaming: true });
    tabs().finalizeSessionStream('a');
    tabs().updateSessionLastAssistantUsage('a', 42, 0.5);
    const session = tabs().sessions.a;
    expect(session.isStreaming).toBe(false);
    expect(session.messages.map((m) => [m.role, m.content, m.tokens])).toEqual([
      ['user', 'q', undefined],
      ['assistant', 'Hello', 42],
    ]);
  });

  it('drops a streamed session that had no messages of its own', () => {
    tabs().appendChunkToSession('x', 'text');
    tabs().finalizeSessionStream('x');
    expect(tabs().sessions.x).toBeUndefined();
  });
});
