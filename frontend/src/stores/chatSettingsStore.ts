import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { apiFetch } from '../api/client';
import { createRequestGuard, userTicket } from '../api/requestGuard';
import { registerUserScopedStore } from '../api/userScopedState';
import type { TranslationKey } from '../i18n';
import { isRecord, safeLocalStorage } from '../util/storage';
import { STORAGE_KEYS } from '../util/storageKeys';

export const THINKING_MODES = ['quick', 'balanced', 'deep'] as const;
export const ACTIVE_MODES = ['general', 'programming'] as const;
export type ThinkingMode = (typeof THINKING_MODES)[number];
export type ActiveMode = (typeof ACTIVE_MODES)[number];
export type ApprovalMode = 'confirm' | 'auto-safe' | 'auto-all';

export interface ThinkingModeInfo {
  id: ThinkingMode;
  icon: string;
  labelKey: TranslationKey;
  descKey: TranslationKey;
}

export interface IntensityInfo {
  level: number;
  icon: string;
  labelKey: TranslationKey;
}

export const THINKING_MODE_TABLE: readonly ThinkingModeInfo[] = [
  { id: 'quick', icon: '⚡', labelKey: 'chatSet_modeQuick', descKey: 'chatSet_modeQuickDesc' },
  { id: 'balanced', icon: '⚖️', labelKey: 'chatSet_modeBalanced', descKey: 'chatSet_modeBalancedDesc' },
  { id: 'deep', icon: '🧐', labelKey: 'chatSet_modeDeep', descKey: 'chatSet_modeDeepDesc' },
];

export const INTENSITY_TABLE: readonly IntensityInfo[] = [
  { level: 1, icon: '⚡', labelKey: 'chatSet_intLightning' },
  { level: 2, icon: '💨', labelKey: 'chatSet_intLight' },
  { level: 3, icon: '⚖️', labelKey: 'chatSet_intStandard' },
  { level: 4, icon: '🔍', labelKey: 'chatSet_intDeep' },
  { level: 5, icon: '🧠', labelKey: 'chatSet_intUltimate' },
];

interface PersistedChatSettings {
  thinkingMode: ThinkingMode;
  thinkingIntensity: number;
  approvalMode: ApprovalMode;
  activeMode: ActiveMode;
}

interface ChatSettingsState extends PersistedChatSettings {
  thinkingModes: readonly ThinkingModeInfo[];
  intensities: readonly IntensityInfo[];
  loaded: boolean;
  setThinkingMode: (mode: ThinkingMode) => void;
  setThinkingIntensity: (level: number) => void;
  setApprovalMode: (mode: ApprovalMode) => void;
  setActiveMode: (mode: ActiveMode) => void;
  loadFromServer: () => Promise<void>;
  syncToServer: () => Promise<void>;
}

const INITIAL: PersistedChatSettings & { loaded: boolean } = {
  thinkingMode: 'balanced',
  thinkingIntensity: 3,
  approvalMode: 'confirm',
  activeMode: 'general',
  loaded: false,
};

const STORE_VERSION = 1;

// The server's values apply only when no newer load started and the user did
// not change a thinking setting meanwhile (a local change invalidates it).
const serverLoads = createRequestGuard();

function clampIntensity(level: number): number {
  return Math.min(5, Math.max(1, Math.round(level)));
}

function isThinkingMode(value: unknown): value is ThinkingMode {
  return THINKING_MODES.includes(value as ThinkingMode);
}

const APPROVAL_MODES: readonly ApprovalMode[] = ['confirm', 'auto-safe', 'auto-all'];

/** The well-formed fields of a stored state; anything else keeps its initial value. */
function storedChatSettings(value: unknown): Partial<PersistedChatSettings> {
  if (!isRecord(value)) return {};
  const stored: Partial<PersistedChatSettings> = {};
  const { thinkingMode, thinkingIntensity, approvalMode, activeMode } = value;
  if (isThinkingMode(thinkingMode)) stored.thinkingMode = thinkingMode;
  if (typeof thinkingIntensity === 'number' && Number.isFinite(thinkingIntensity)) {
    stored.thinkingIntensity = clampIntensity(thinkingIntensity);
  }
  if (APPROVAL_MODES.includes(approvalMode as ApprovalMode))
    stored.approvalMode = approvalMode as ApprovalMode;
  if (ACTIVE_MODES.includes(activeMode as ActiveMode)) stored.activeMode = activeMode as ActiveMode;
  return stored;
}

/** Brings a stored state of another version to the current shape. */
export function migrateChatSettings(stored: unknown): Partial<PersistedChatSettings> {
  const state: Record<string, unknown> = isRecord(stored) ? { ...stored } : {};
  if (state.activeMode === 'code') state.activeMode = 'programming';
  if (!ACTIVE_MODES.includes(state.activeMode as ActiveMode)) state.activeMode = 'general';
  if (!isThinkingMode(state.thinkingMode)) state.thinkingMode = 'balanced';
  return state as Partial<PersistedChatSettings>;
}

export const useChatSettings = create<ChatSettingsState>()(
  persist(
    (set, get) => ({
      ...INITIAL,
      thinkingModes: THINKING_MODE_TABLE,
      intensities: INTENSITY_TABLE,

      setThinkingMode(mode) {
        serverLoads.invalidate();
        set({ thinkingMode: mode });
        void get().syncToServer();
      },
      setThinkingIntensity(level) {
        serverLoads.invalidate();
        set({ thinkingIntensity: clampIntensity(level) });
        void get().syncToServer();
      },
      setApprovalMode(mode) {
        set({ approvalMode: mode });
      },
      setActiveMode(mode) {
        set({ activeMode: mode });
      },

      async loadFromServer() {
        if (get().loaded) return;
        const load = serverLoads.begin();
        const user = userTicket();
        try {
          const remote = await apiFetch<unknown>('/api/persona/settings');
          if (load.isCurrent() && isRecord(remote)) {
            const patch: Partial<PersistedChatSettings> = {};
            if (isThinkingMode(remote.thinking_mode)) patch.thinkingMode = remote.thinking_mode;
            if (typeof remote.thinking_intensity === 'number') {
              patch.thinkingIntensity = clampIntensity(remote.thinking_intensity);
            }
            set(patch);
          }
        } catch {
          // The local values stay.
        }
        // The previous user's answer says nothing about this user's settings.
        if (user.isCurrent()) set({ loaded: true });
      },

      async syncToServer() {
        const { thinkingMode, thinkingIntensity } = get();
        try {
          await apiFetch('/api/persona/settings', {
            method: 'PUT',
            body: JSON.stringify({ thinking_mode: thinkingMode, thinking_intensity: thinkingIntensity }),
          });
        } catch {
          // The local value stays; the next change tries again.
        }
      },
    }),
    {
      name: STORAGE_KEYS.chatSettings,
      version: STORE_VERSION,
      storage: createJSONStorage(() => safeLocalStorage),
      partialize: ({ thinkingMode, thinkingIntensity, approvalMode, activeMode }) => ({
        thinkingMode,
        thinkingIntensity,
        approvalMode,
        activeMode,
      }),
      migrate: (stored) => migrateChatSettings(stored) as ChatSettingsState,
      merge: (stored, current) => ({ ...current, ...storedChatSettings(stored) }),
    },
  ),
);

export function resetChatSettings(): void {
  useChatSettings.setState({ ...INITIAL });
}

registerUserScopedStore('chatSettings', resetChatSettings);
