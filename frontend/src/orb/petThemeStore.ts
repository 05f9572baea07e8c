import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { isRecord, safeLocalStorage } from '../util/storage';
import {
  BUILTIN_PREFIX,
  BUILTIN_THEMES,
  DEFAULT_THEME_ID,
  validatePetTheme,
  type PetTheme,
} from './petThemes';

// Which character the orb window and the consciousness orb show. Every window
// of the app reads the same choice from storage and follows changes made in
// another window.

const STORAGE_KEY = 'pet-theme';
const STORE_VERSION = 1;

interface PetThemeState {
  activeThemeId: string;
  installedThemes: PetTheme[];
  getActiveTheme: () => PetTheme;
  setActiveTheme: (id: string) => void;
  /** False when the theme is not valid or takes a built-in id. */
  installTheme: (theme: unknown) => boolean;
  uninstallTheme: (id: string) => void;
}

interface Persisted {
  activeThemeId: string;
  installedThemes: PetTheme[];
}

/** Stored state with every installed theme checked again: a bad one is dropped. */
export function storedPetThemes(stored: unknown): Persisted {
  const record = isRecord(stored) ? stored : {};
  const installed = Array.isArray(record.installedThemes) ? record.installedThemes : [];
  const themes: PetTheme[] = [];
  for (const candidate of installed) {
    const theme = validatePetTheme(candidate);
    if (theme && !theme.id.startsWith(BUILTIN_PREFIX) && !themes.some((t) => t.id === theme.id))
      themes.push(theme);
  }
  return {
    activeThemeId:
      typeof record.activeThemeId === 'string' && record.activeThemeId
        ? record.activeThemeId
        : DEFAULT_THEME_ID,
    installedThemes: themes,
  };
}

export function resolveTheme(id: string, installed: readonly PetTheme[]): PetTheme {
  return BUILTIN_THEMES.find((t) => t.id === id) ?? installed.find((t) => t.id === id) ?? BUILTIN_THEMES[0];
}

export const usePetThemeStore = create<PetThemeState>()(
  persist(
    (set, get) => ({
      activeThemeId: DEFAULT_THEME_ID,
      installedThemes: [],
      getActiveTheme: () => resolveTheme(get().activeThemeId, get().installedThemes),
      setActiveTheme: (id) => set({ activeThemeId: id }),
      installTheme(candidate) {
        const theme = validatePetTheme(candidate);
        if (!theme || theme.id.startsWith(BUILTIN_PREFIX)) return false;
        set({ installedThemes: [...get().installedThemes.filter((t) => t.id !== theme.id), theme] });
        return true;
      },
      uninstallTheme(id) {
        const { installedThemes, activeThemeId } = get();
        set({
          installedThemes: installedThemes.filter((t) => t.id !== id),
          activeThemeId: activeThemeId === id ? DEFAULT_THEME_ID : activeThemeId,
        });
      },
    }),
    {
      name: STORAGE_KEY,
      version: STORE_VERSION,
      storage: createJSONStorage(() => safeLocalStorage),
      partialize: ({ activeThemeId, installedThemes }) => ({ activeThemeId, installedThemes }),
      migrate: (stored) => storedPetThemes(stored) as unknown as PetThemeState,
      merge: (stored, current) => ({ ...current, ...storedPetThemes(stored) }),
    },
  ),
);

// Another window changed the choice: read it again.
if (typeof window !== 'undefined') {
  window.addEventListener('storage', (event) => {
    if (event.key === STORAGE_KEY || event.key === null) void usePetThemeStore.persist.rehydrate();
  });
}

/** The active theme, re-rendering when the choice or the installed themes change. */
export function useActivePetTheme(): PetTheme {
  const id = usePetThemeStore((s) => s.activeThemeId);
  const installed = usePetThemeStore((s) => s.installedThemes);
  return resolveTheme(id, installed);
}
