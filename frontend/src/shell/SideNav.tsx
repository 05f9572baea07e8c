import {
  BarChart3,
  Blocks,
  Brain,
  FlaskConical,
  FolderKanban,
  Hammer,
  LayoutDashboard,
  MessageSquare,
  Settings,
  ShieldCheck,
  Sparkles,
  SquareTerminal,
  type LucideIcon,
} from 'lucide-react';
import { useAuthStore } from '../api/authStore';
import { translate } from '../i18n';
import { useLanguage } from '../i18n/useTranslation';
import { ACTIVE_MODES, useChatSettings, type ActiveMode } from '../stores/chatSettingsStore';
import { useUIStore, type ViewId } from '../stores/uiStore';
import { canSeeAdmin, NAV_ENTRIES, VIEWS } from './views';

const ICONS: Record<ViewId, LucideIcon> = {
  chat: MessageSquare,
  dashboard: LayoutDashboard,
  consciousness: Brain,
  workstation: SquareTerminal,
  skills: Sparkles,
  projects: FolderKanban,
  analytics: BarChart3,
  promptlab: FlaskConical,
  toolforge: Hammer,
  extensions: Blocks,
  settings: Settings,
  admin: ShieldCheck,
};

const MODE_LABELS: Record<ActiveMode, 'modeChat' | 'modeCode'> = {
  general: 'modeChat',
  programming: 'modeCode',
};

export function SideNav() {
  useLanguage();
  const currentView = useUIStore((s) => s.currentView);
  const collapsed = useUIStore((s) => s.sidebarCollapsed);
  const setView = useUIStore((s) => s.setView);
  const role = useAuthStore((s) => s.user?.role);
  const activeMode = useChatSettings((s) => s.activeMode);
  const setActiveMode = useChatSettings((s) => s.setActiveMode);
  const entries = NAV_ENTRIES.filter((e) => e.id !== 'admin' || canSeeAdmin(role));
  return (
    <nav className={collapsed ? 'side-nav side-nav--collapsed' : 'side-nav'}>
      <div className="side-nav__modes" role="group">
        {ACTIVE_MODES.map((mode) => (
          <button
            key={mode}
            type="button"
            className={mode === activeMode ? 'side-nav__mode side-nav__mode--on' : 'side-nav__mode'}
            aria-pressed={mode === activeMode}
            onClick={() => setActiveMode(mode)}
            title={translate(MODE_LABELS[mode])}
          >
            <span className="side-nav__label">{translate(MODE_LABELS[mode])}</span>
            <span className="side-nav__short" aria-hidden="true">
              {translate(MODE_LABELS[mode]).slice(0, 1)}
            </span>
          </button>
        ))}
      </div>
      <ul className="side-nav__list">
        {entries.map(({ id, dividerBefore }) => {
          const Icon = ICONS[id];
          const label = translate(VIEWS[id].titleKey);
          return (
            <li
              key={id}
              className={dividerBefore ? 'side-nav__item side-nav__item--divided' : 'side-nav__item'}
            >
              <button
                type="button"
                className={id === currentView ? 'side-nav__entry side-nav__entry--on' : 'side-nav__entry'}
                aria-current={id === currentView ? 'page' : undefined}
                aria-label={label}
                title={label}
                onClick={() => setView(id)}
                data-testid={`nav-${id}`}
              >
                <Icon size={18} aria-hidden="true" />
                <span className="side-nav__label">{label}</span>
              </button>
            </li>
          );
        })}
      </ul>
    </nav>
  );
}
