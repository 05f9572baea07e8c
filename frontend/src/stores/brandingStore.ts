import { create } from 'zustand';
import { getBaseUrl } from '../api/client';
import { createRequestGuard } from '../api/requestGuard';
import { isRecord } from '../util/storage';

export interface Branding {
  product_name: string;
  company_name: string;
  logo_text: string;
  logo_url: string;
  accent_color: string;
  show_attribution: boolean;
}

export const DEFAULT_BRANDING: Branding = {
  product_name: 'Zorvi',
  company_name: 'Tavorin, LLC',
  logo_text: 'Zorvi',
  logo_url: '',
  accent_color: '',
  show_attribution: true,
};

interface BrandingState {
  branding: Branding;
  loaded: boolean;
  load: () => Promise<void>;
}

// Branding belongs to the installation, not to a user: only a newer load makes an answer stale.
const loads = createRequestGuard({ userScoped: false });

export const useBrandingStore = create<BrandingState>()((set) => ({
  branding: DEFAULT_BRANDING,
  loaded: false,
  async load() {
    const load = loads.begin();
    try {
      // Branding is public and shown before the session is known, so it goes
      // out as a plain request without the readiness check.
      const response = await fetch(getBaseUrl() + '/api/branding', { credentials: 'include' });
      if (!response.ok) throw new Error(`branding: HTTP ${response.status}`);
      const body: unknown = await response.json();
      if (!isRecord(body)) throw new Error('branding: not an object');
      if (!load.isCurrent()) return;
      const branding = { ...DEFAULT_BRANDING, ...body } as Branding;
      set({ branding, loaded: true });
      if (typeof branding.accent_color === 'string' && branding.accent_color) {
        document.documentElement.style.setProperty('--accent', branding.accent_color);
      }
      if (typeof branding.product_name === 'string' && branding.product_name) {
        document.title = branding.product_name;
      }
    } catch {
      if (load.isCurrent()) set({ branding: DEFAULT_BRANDING, loaded: true });
    }
  },
}));
