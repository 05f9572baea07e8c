import { afterEach, describe, expect, it, vi } from 'vitest';

async function freshStores() {
  vi.resetModules();
  const ui = await import('./uiStore');
  const peers = await import('./chatPeers');
  const tabs = await import('./tabStore');
  await ui.whenWorkstationTransitionsReady();
  return { ...ui, ...peers, ...tabs };
}

afterEach(() => {
  document.documentElement.removeAttribute('data-theme');
});

describe('useUIStore', () => {
  it('starts in the stored view with the conversation list closed when the sidebar is collapsed', async () => {
    localStorage.setItem('ui_layout', JSON.stringify({ currentView: 'settings', sidebarCollapsed: true }));
    const { useUIStore } = await freshStores();
    const s = useUIStore.getState();
    expect([s.currentView, s.sidebarCollapsed, s.conversationListOpen, s.rightPanelOpen]).toEqual([
      'settings',
      true,
      false,
      true,
    ]);
  });

  it.each([
    ['not json', 'chat'],
    [JSON.stringify({ currentView: 'nowhere' }), 'chat'],
    [JSON.stringify({ currentView: 'chat' }), 'chat'],
  ])('falls back to chat for ui_layout %s', async (stored, view) => {
    localStorage.setItem('ui_layout', stored);
    const { useUIStore } = await freshStores();
    expect(useUIStore.getState().currentView).toBe(view);
    expect(useUIStore.getState().conversationListOpen).toBe(true);
  });

  it('merges layout changes into ui_layout', async () => {
    localStorage.setItem('ui_layout', JSON.stringify({ other: 1 }));
    const { useUIStore } = await freshStores();
    useUIStore.getState().setView('dashboard');
    useUIStore.getState().toggleSidebar();
    useUIStore.getState().toggleRightPanel();
    expect(JSON.parse(localStorage.getItem('ui_layout') ?? '{}')).toEqual({
      other: 1,
      currentView: 'dashboard',
      sidebarCollapsed: true,
      rightPanelOpen: false,
    });
    expect(useUIStore.getState().conversationListOpen).toBe(false);
  });

  it.each([
    ['chat', false, true],
    ['chat', true, false],
    ['dashboard', false, false],
    ['settings', false, false],
  ])(
    'setView(%s) with the sidebar collapsed %s opens the conversation list: %s',
    async (view, collapsed, open) => {
      localStorage.setItem(
        'ui_layout',
        JSON.stringify({ currentView: 'analytics', sidebarCollapsed: collapsed }),
      );
      const { useUIStore, isViewId } = await freshStores();
      expect(isViewId(view)).toBe(true);
      useUIStore.getState().setView(view as 'chat');
      expect(useUIStore.getState()).toMatchObject({ currentView: view, conversationListOpen: open });
    },
  );

  it('stores the theme and sets data-theme only for light', async () => {
    const { useUIStore } = await freshStores();
    useUIStore.getState().setTheme('light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    expect(localStorage.getItem('theme')).toBe('light');
    useUIStore.getState().setTheme('dark');
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
  });

  it('mirrors the connection state both ways', async () => {
    const { useUIStore } = await freshStores();
    useUIStore.getState().setWsState('offline');
    expect(useUIStore.getState()).toMatchObject({ wsState: 'offline', wsConnected: false });
    useUIStore.getState().setWsConnected(true);
    expect(useUIStore.getState()).toMatchObject({ wsState: 'connected', wsConnected: true });
    useUIStore.getState().setWsConnected(false);
    expect(useUIStore.getState()).toMatchObject({ wsState: 'reconnecting', wsConnected: false });
  });

  it('follows the language through the localisation module', async () => {
    const { useUIStore } = await freshStores();
    useUIStore.getState().setLang('ja');
    expect(useUIStore.getState().lang).toBe('ja');
    useUIStore.getState().setLang('fr');
    expect(useUIStore.getState().lang).toBe('ja');
  });

  it('opens the current conversation as a tab on entering the workstation and restores it on leaving', async () => {
    const { useUIStore, registerChatPeers, useTabStore } = await freshStores();
    let current: string | null = 'conv-1';
    const loaded: string[] = [];
    registerChatPeers({
      snapshot: () => ({ messages: [], streamingContent: '', isStreaming: false }),
      restore: () => undefined,
      clear: () => undefined,
      loadMessages: (id) => void loaded.push(id),
      currentConversationId: () => current,
      setCurrentConversationId: (id) => {
        current = id;
      },
      createConversation: async () => 'x',
    });
    useUIStore.getState().setView('workstation');
    expect(useTabStore.getState().openTabs).toEqual(['conv-1']);
    useTabStore.getState().openTab('conv-2');
    expect(current).toBe('conv-2');
    useUIStore.getState().setView('chat');
    expect(current).toBe('conv-1');
    expect(loaded.at(-1)).toBe('conv-1');
    expect(useTabStore.getState().sessions['conv-2']).toBeDefined();
  });
});

describe('named selectors', () => {
  it('re-render only when one of their fields changes', async () => {
    const { renderHook, act } = await import('@testing-library/react');
    const { useUIStore, useLayout, useConnectionState } = await freshStores();
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return { layout: useLayout(), connection: useConnectionState() };
    });
    expect(result.current.layout.rightPanelOpen).toBe(true);
    const before = renders;
    act(() => useUIStore.getState().openCommandPalette());
    expect(renders).toBe(before);
    act(() => result.current.layout.toggleRightPanel());
    expect(result.current.layout.rightPanelOpen).toBe(false);
    act(() => result.current.connection.setWsState('offline'));
    expect(result.current.connection).toMatchObject({ wsState: 'offline', wsConnected: false });
  });
});
