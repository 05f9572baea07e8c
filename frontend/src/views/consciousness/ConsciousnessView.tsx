import { useEffect, useState, type ComponentType } from 'react';
import { useAuthStore } from '../../api/authStore';
import { TabRow } from '../../components/TabRow';
import { translate, type TranslationKey } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { useConsciousnessDashboard } from '../../stores/consciousnessStore';
import { BirthCeremony } from './BirthCeremony';
import { Dashboard, SharedOverview } from './Dashboard';
import { LazySubView } from './SubViewBoundary';
import './consciousness.css';

export type ConsciousnessTab =
  'overview' | 'evolution' | 'self' | 'autonomous' | 'hallucination' | 'loyalty' | 'advisors' | 'perception';

// Each sub-view is its own chunk, fetched the first time its tab is chosen.
const SUB_VIEWS: Record<Exclude<ConsciousnessTab, 'overview'>, () => Promise<ComponentType>> = {
  evolution: () => import('./EvolutionView').then((m) => m.EvolutionView),
  self: () => import('./SelfConsciousnessView').then((m) => m.SelfConsciousnessView),
  autonomous: () => import('./AutonomousView').then((m) => m.AutonomousView),
  hallucination: () => import('./HallucinationView').then((m) => m.HallucinationView),
  loyalty: () => import('./LoyaltyView').then((m) => m.LoyaltyView),
  advisors: () => import('./AdvisorView').then((m) => m.AdvisorView),
  perception: () => import('./PerceptionDetailView').then((m) => m.PerceptionDetailView),
};

export const TABS: ReadonlyArray<{ key: ConsciousnessTab; label: TranslationKey; adminOnly: boolean }> = [
  { key: 'overview', label: 'consciousnessOverview', adminOnly: false },
  { key: 'evolution', label: 'consciousnessEvolution', adminOnly: true },
  { key: 'self', label: 'consciousnessSelf', adminOnly: true },
  { key: 'autonomous', label: 'consciousnessAutonomous', adminOnly: false },
  { key: 'hallucination', label: 'consciousnessHallucination', adminOnly: false },
  { key: 'loyalty', label: 'consciousnessLoyalty', adminOnly: false },
  { key: 'advisors', label: 'consciousnessAdvisors', adminOnly: false },
  { key: 'perception', label: 'consciousnessPerception', adminOnly: false },
];

export function tabsFor(isAdmin: boolean) {
  return TABS.filter((t) => isAdmin || !t.adminOnly);
}

function Skeleton() {
  return (
    <div className="cs-skeleton" data-testid="consciousness-skeleton" aria-busy="true">
      <div className="cs-skeleton__left">
        <span className="cs-pulse cs-pulse--round" />
        <span className="cs-pulse" />
        <span className="cs-pulse cs-pulse--tall" />
      </div>
      <div className="cs-skeleton__right">
        <span className="cs-pulse cs-pulse--tall" />
        <span className="cs-pulse" />
        <span className="cs-pulse" />
      </div>
    </div>
  );
}

/** The entity's view: a tab row, the overview dashboard (or the birth ceremony) and the sub-views. */
export function ConsciousnessView() {
  useLanguage();
  const isAdmin = useAuthStore((s) => s.user?.role === 'admin');
  const { dashboardData, loading, error, subscribe, loadDashboard } = useConsciousnessDashboard();
  const [selected, setSelected] = useState<ConsciousnessTab>('overview');
  // Once the ceremony has begun it stays until the user leaves it, even when
  // the birth's own update arrives first.
  const [ceremonyHeld, setCeremonyHeld] = useState(false);
  useEffect(() => subscribe(), [subscribe]);

  const tabs = tabsFor(isAdmin);
  const tab = tabs.some((t) => t.key === selected) ? selected : 'overview';
  const tabRow = (
    <TabRow
      items={tabs.map((t) => ({ id: t.key, label: translate(t.label) }))}
      selected={tab}
      onSelect={setSelected}
      label={translate('consciousness')}
      idPrefix="cs-tab"
    />
  );

  const subView = tab === 'overview' ? null : <LazySubView key={tab} load={SUB_VIEWS[tab]} />;
  let body;
  if (!isAdmin) {
    body = subView ?? <SharedOverview />;
  } else if (!dashboardData && loading) {
    body = <Skeleton />;
  } else if (!dashboardData && error) {
    body = (
      <div className="cs-failed" role="alert">
        <span className="cs-failed__icon" aria-hidden="true">
          ⚠
        </span>
        <p>{error}</p>
        <button type="button" className="button" onClick={() => void loadDashboard()}>
          {translate('retry')}
        </button>
      </div>
    );
  } else if (dashboardData?.identity?.is_born === false || ceremonyHeld) {
    return (
      <div className="consciousness-view">
        <BirthCeremony
          onStart={() => setCeremonyHeld(true)}
          onComplete={() => {
            setCeremonyHeld(false);
            void loadDashboard();
          }}
        />
      </div>
    );
  } else if (dashboardData) {
    body = subView ?? <Dashboard data={dashboardData} onRefresh={() => void loadDashboard()} />;
  } else {
    body = null;
  }
  const ownHeading = isAdmin && tab === 'overview' && dashboardData;

  return (
    <div className="consciousness-view" data-testid="consciousness-view" data-tab={tab}>
      {!ownHeading && <h2 className="cs-visually-hidden">{translate('consciousness')}</h2>}
      {tabRow}
      {body}
    </div>
  );
}
