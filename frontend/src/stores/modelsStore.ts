import { create } from 'zustand';
import { registerBackendTrustListener } from '../api/backendTrust';
import { apiFetch } from '../api/client';
import { createRequestGuard } from '../api/requestGuard';
import { registerUserScopedStore } from '../api/userScopedState';
import { isRecord, readLocal, writeLocal } from '../util/storage';
import { STORAGE_KEYS } from '../util/storageKeys';

export interface ModelEntry {
  name: string;
  model?: string;
  display_name?: string;
  provider?: string;
  source?: string;
  [field: string]: unknown;
}

interface ModelsState {
  models: ModelEntry[];
  selectedModel: string;
  isLoading: boolean;
  loadModels: (force?: boolean) => Promise<void>;
  selectModel: (name: string) => void;
}

export const AUTO_MODEL = 'auto';
const LOAD_THROTTLE_MS = 10_000;

// Start (or finish) time of the last load; null lets the next call load.
let lastLoadAt: number | null = null;

// Only the latest load of the current user writes its answer.
const loads = createRequestGuard();

export function resetModelsLoadThrottle(): void {
  lastLoadAt = null;
}

function configuredModels(answer: unknown): ModelEntry[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(isRecord).map((entry) => ({ ...entry, provider: 'config' }) as ModelEntry);
}

function providerModels(answer: unknown): ModelEntry[] {
  if (!Array.isArray(answer)) return [];
  const entries: ModelEntry[] = [];
  for (const provider of answer) {
    if (!isRecord(provider) || provider.enabled !== true || typeof provider.name !== 'string') continue;
    const models = Array.isArray(provider.models) ? provider.models : [];
    for (const model of models) {
      if (typeof model !== 'string') continue;
      entries.push({
        name: `${provider.name}/${model}`,
        model,
        display_name: model,
        provider: provider.name,
        source: typeof provider.provider_type === 'string' ? provider.provider_type : undefined,
      });
    }
  }
  return entries;
}

export const useModelsStore = create<ModelsState>()((set, get) => ({
  models: [],
  selectedModel: readLocal(STORAGE_KEYS.selectedModel) || AUTO_MODEL,
  isLoading: false,

  async loadModels(force = false) {
    if (
      !force &&
      get().models.length > 0 &&
      lastLoadAt !== null &&
      Date.now() - lastLoadAt < LOAD_THROTTLE_MS
    ) {
      return;
    }
    lastLoadAt = Date.now();
    const load = loads.begin();
    set({ isLoading: true });
    try {
      const [configured, providers] = await Promise.allSettled([
        apiFetch<unknown>('/api/models'),
        apiFetch<unknown>('/api/models/providers'),
      ]);
      // A newer load, or another user, owns the list (and isLoading) now.
      if (!load.isCurrent()) return;
      if (configured.status === 'rejected' && providers.status === 'rejected') {
        lastLoadAt = null;
        set({ isLoading: false });
        return;
      }
      const models = [
        ...configuredModels(configured.status === 'fulfilled' ? configured.value : null),
        ...providerModels(providers.status === 'fulfilled' ? providers.value : null),
      ];
      lastLoadAt = Date.now();
      set({ models, isLoading: false });
    } catch (err) {
      console.error('[models] load failed', err);
      if (!load.isCurrent()) return;
      lastLoadAt = null;
      set({ isLoading: false });
    }
  },

  selectModel(name) {
    writeLocal(STORAGE_KEYS.selectedModel, name);
    set({ selectedModel: name });
  },
}));

export function resetModelsStore(): void {
  resetModelsLoadThrottle();
  useModelsStore.setState({ models: [], isLoading: false });
}

registerUserScopedStore('models', resetModelsStore);
registerBackendTrustListener('models', {
  verified: () => void useModelsStore.getState().loadModels(),
});
