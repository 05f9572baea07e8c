import { create } from 'zustand';
import { useShallow } from 'zustand/react/shallow';
import { registerBackendTrustListener } from '../api/backendTrust';
import { getLanguage, onLanguageChange, setLanguage, type LanguageCode } from '../i18n';
import { isRecord, readLocal, readLocalJson, writeLocal } from '../util/storage';
import { STORAGE_KEYS } from '../util/storageKeys';
import { chatPeers } from './chatPeers';

export const VIEW_IDS = [
  'chat',
  'dashboard',
  'consciousness',
  'workstation',
  'skills',
  'extensions',
  'settings',
  'admin',
  'projects',
  'analytics',
  'promptlab',
  'toolforge',
] as const;
export type ViewId = (typeof VIEW_IDS)[number];

export const RIGHT_PANEL_SECTIONS = [
  'context',
  'agent-collab',
  'agent-summary',
  'system',
  'perception',
  'tool-timeline',
  'code-review',
  'memory-browser',
] as const;
export type RightPanelSection = (typeof RIGHT_PANEL_SECTIONS)[number];

export type Theme = 'dark' | 'light';
export type WsState = 'connected' | 'reconnecting' | 'offline';

export function isViewId(value: unknown): value is ViewId {
  return VIEW_IDS.includes(value as ViewId);
}

interface UIState {
  currentView: ViewId;
  settingsSection: string;
  sidebarCollapsed: boolean;
  conversationListOpen: boolean;
  rightPanelOpen: boolean;
  rightPanelOverride: RightPanelSection | null;
  commandPaletteOpen: boolean;
  theme: Theme;
  lang: LanguageCode;
  wsConnected: boolean;
  wsState: WsState;
  setView: (view: ViewId) => void;
  setSettingsSection: (id: string) => void;
  toggleSidebar: () => void;
  toggleConversationList: () => void;
  toggleRightPanel: () => void;
  setRightPanelOverride: (id: RightPanelSection | null) => void;
  openCommandPalette: () => void;
  closeCommandPalette: () => void;
  setTheme: (theme: string) => void;
  setLang: (code: string) => void;
  setWsConnected: (connected: boolean) => void;
  setWsState: (state: WsState) => void;
}

const LAYOUT_KEY = STORAGE_KEYS.uiLayout;

interface StoredLayout {
  currentView?: unknown;
  sidebarCollapsed?: unknown;
  rightPanelOpen?: unknown;
}

function readLayout(): StoredLayout {
  const stored = readLocalJson(LAYOUT_KEY);
  return isRecord(stored) ? stored : {};
}

function writeLayout(
  patch: Partial<Pick<UIState, 'currentView' | 'sidebarCollapsed' | 'rightPanelOpen'>>,
): void {
  writeLocal(LAYOUT_KEY, JSON.stringify({ ...readLayout(), ...patch }));
}

export function applyThemeAttribute(theme: string): void {
  if (typeof document === 'undefined') return;
  if (theme === 'light') document.documentElement.setAttribute('data-theme', 'light');
  else document.documentElement.removeAttribute('data-theme');
}

// The workstation transitions need the tab store; it is loaded once, ahead of
// use, so that switching views stays synchronous.
type TabStoreModule = typeof import('./tabStore');
let tabModule: TabStoreModule | null = null;
const tabModuleLoad: Promise<void> = import('./tabStore')
  .then((m) => {
    tabModule = m;
  })
  .catch((err: unknown) => console.error('[ui] tab store could not be loaded', err));

export function whenWorkstationTransitionsReady(): Promise<void> {
  return tabModuleLoad;
}

let conversationBeforeWorkstation: string | null = null;

function leaveWorkstation(): void {
  const tabs = tabModule?.useTabStore.getState();
  const peers = chatPeers();
  if (tabs?.activeTabId) tabs.saveSession(tabs.activeTabId);
  const remembered = conversationBeforeWorkstation;
  conversationBeforeWorkstation = null;
  if (remembered && peers) {
    peers.setCurrentConversationId(remembered);
    void peers.loadMessages(remembered);
  }
}

function enterWorkstation(): void {
  const tabs = tabModule?.useTabStore.getState();
  const current = chatPeers()?.currentConversationId() ?? null;
  conversationBeforeWorkstation = current;
  if (!tabs) return;
  if (current) tabs.openTab(current);
  else if (tabs.activeTabId) tabs.restoreSession(tabs.activeTabId);
}

const layout = readLayout();
const initialView: ViewId = isViewId(layout.currentView) ? layout.currentView : 'chat';
const initialCollapsed = layout.sidebarCollapsed === true;
const initialTheme: Theme = readLocal(STORAGE_KEYS.theme) === 'light' ? 'light' : 'dark';

export const useUIStore = create<UIState>()((set, get) => ({
  currentView: initialView,
  settingsSection: 'documents',
  sidebarCollapsed: initialCollapsed,
  conversationListOpen: initialView === 'chat' && !initialCollapsed,
  rightPanelOpen: typeof layout.rightPanelOpen === 'boolean' ? layout.rightPanelOpen : true,
  rightPanelOverride: null,
  commandPaletteOpen: false,
  theme: initialTheme,
  lang: getLanguage(),
  wsConnected: false,
  wsState: 'reconnecting',

  setView(view) {
    // Views are named from outside too (host events, stored layouts): anything else is ignored.
    if (!isViewId(view)) return;
    const previous = get().currentView;
    if (previous === 'workstation' && view !== 'workstation') leaveWorkstation();
    else if (previous !== 'workstation' && view === 'workstation') enterWorkstation();
    writeLayout({ currentView: view });
    set({ currentView: view, conversationListOpen: view === 'chat' && !get().sidebarCollapsed });
  },
  setSettingsSection(id) {
    set({ settingsSection: id });
  },
  toggleSidebar() {
    const collapsed = !get().sidebarCollapsed;
    writeLayout({ sidebarCollapsed: collapsed });
    set({ sidebarCollapsed: collapsed, conversationListOpen: !collapsed });
  },
  toggleConversationList() {
    get().toggleSidebar();
  },
  toggleRightPanel() {
    const open = !get().rightPanelOpen;
    writeLayout({ rightPanelOpen: open });
    set({ rightPanelOpen: open });
  },
  setRightPanelOverride(id) {
    set({ rightPanelOverride: id });
  },
  openCommandPalette() {
    set({ commandPaletteOpen: true });
  },
  closeCommandPalette() {
    set({ commandPaletteOpen: false });
  },
  setTheme(theme) {
    writeLocal(STORAGE_KEYS.theme, theme);
    applyThemeAttribute(theme);
    set({ theme: theme === 'light' ? 'light' : 'dark' });
  },
  setLang(code) {
    setLanguage(code);
  },
  setWsConnected(connected) {
    set({ wsConnected: connected, wsState: connected ? 'connected' : 'reconnecting' });
  },
  setWsState(state) {
    set({ wsState: state, wsConnected: state === 'connected' });
  },
}));

onLanguageChange((code) => {
  if (useUIStore.getState().lang !== code) useUIStore.setState({ lang: code });
});

export function useLayout() {
  return useUIStore(
    useShallow((s) => ({
      sidebarCollapsed: s.sidebarCollapsed,
      conversationListOpen: s.conversationListOpen,
      rightPanelOpen: s.rightPanelOpen,
      rightPanelOverride: s.rightPanelOverride,
      toggleSidebar: s.toggleSidebar,
      toggleConversationList: s.toggleConversationList,
      toggleRightPanel: s.toggleRightPanel,
      setRightPanelOverride: s.setRightPanelOverride,
    })),
  );
}

export function useConnectionState() {
  return useUIStore(
    useShallow((s) => ({
      wsConnected: s.wsConnected,
      wsState: s.wsState,
      setWsConnected: s.setWsConnected,
      setWsState: s.setWsState,
    })),
  );
}

registerBackendTrustListener('ui', {
  verified: () => useUIStore.getState().setWsConnected(true),
  withdrawn: () => useUIStore.getState().setWsConnected(false),
});
