import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import type { TranslationKey } from '../i18n';
import type { ViewId } from '../stores/uiStore';

export interface ViewEntry {
  titleKey: TranslationKey;
  Component: LazyExoticComponent<ComponentType>;
}

// Each view is its own chunk, fetched the first time it is shown.
function lazyView<M>(
  load: () => Promise<M>,
  pick: (m: M) => ComponentType,
): LazyExoticComponent<ComponentType> {
  return lazy(() => load().then((m) => ({ default: pick(m) })));
}

export const VIEWS: Record<ViewId, ViewEntry> = {
  chat: {
    titleKey: 'chat',
    Component: lazyView(
      () => import('../views/chat/ChatView'),
      (m) => m.ChatView,
    ),
  },
  dashboard: {
    titleKey: 'dashboard',
    Component: lazyView(
      () => import('../views/dashboard/DashboardView'),
      (m) => m.DashboardView,
    ),
  },
  consciousness: {
    titleKey: 'consciousness',
    Component: lazyView(
      () => import('../views/consciousness/ConsciousnessView'),
      (m) => m.ConsciousnessView,
    ),
  },
  workstation: {
    titleKey: 'workstation',
    Component: lazyView(
      () => import('../views/workstation/WorkstationView'),
      (m) => m.WorkstationView,
    ),
  },
  skills: {
    titleKey: 'skills',
    Component: lazyView(
      () => import('../views/skills/SkillsView'),
      (m) => m.SkillsView,
    ),
  },
  extensions: {
    titleKey: 'extensions',
    Component: lazyView(
      () => import('../views/extensions/ExtensionsView'),
      (m) => m.ExtensionsView,
    ),
  },
  settings: {
    titleKey: 'settings',
    Component: lazyView(
      () => import('../views/settings/SettingsView'),
      (m) => m.SettingsView,
    ),
  },
  admin: {
    titleKey: 'admin',
    Component: lazyView(
      () => import('../views/admin/AdminView'),
      (m) => m.AdminView,
    ),
  },
  projects: {
    titleKey: 'projects',
    Component: lazyView(
      () => import('../views/projects/ProjectsView'),
      (m) => m.ProjectsView,
    ),
  },
  analytics: {
    titleKey: 'analytics',
    Component: lazyView(
      () => import('../views/analytics/AnalyticsView'),
      (m) => m.AnalyticsView,
    ),
  },
  promptlab: {
    titleKey: 'promptLab',
    Component: lazyView(
      () => import('../views/promptlab/PromptLabView'),
      (m) => m.PromptLabView,
    ),
  },
  toolforge: {
    titleKey: 'toolForge',
    Component: lazyView(
      () => import('../views/toolforge/ToolForgeView'),
      (m) => m.ToolForgeView,
    ),
  },
};

/** Side navigation, in order; a divider stands before the entries marked. */
export const NAV_ENTRIES: ReadonlyArray<{ id: ViewId; dividerBefore?: boolean }> = [
  { id: 'chat' },
  { id: 'dashboard' },
  { id: 'consciousness' },
  { id: 'workstation' },
  { id: 'skills' },
  { id: 'projects', dividerBefore: true },
  { id: 'analytics' },
  { id: 'promptlab' },
  { id: 'toolforge' },
  { id: 'extensions', dividerBefore: true },
  { id: 'settings' },
  { id: 'admin' },
];

export function canSeeAdmin(role: string | undefined): boolean {
  return role === 'admin' || role === 'staff';
}
