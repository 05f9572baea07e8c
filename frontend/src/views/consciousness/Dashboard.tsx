import { memo, type ComponentType } from 'react';
import type { ConsciousnessDashboard } from '../../api/consciousness';
import { translate, translateFormat } from '../../i18n';
import { ConsciousnessOrb } from './ConsciousnessOrb';
import {
  DailySummaryCard,
  DecisionsCard,
  EnergyBar,
  GrowthCard,
  InsightsCard,
  MemoryCard,
  MonologueCard,
  PerceptionCard,
  WisdomCard,
  useDashboardCardLoads,
} from './DashboardCards';
import { SkillRadar } from './SkillRadar';
import { WillCard } from './WillCard';

// Every snapshot is a new object; a card re-renders only when its own slice
// reads differently.
function sameSlice<P extends object>(a: P, b: P): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

function sliced<P extends object>(card: ComponentType<P>) {
  return memo(card, sameSlice);
}

const Energy = sliced(EnergyBar);
const Growth = sliced(GrowthCard);
const Radar = sliced(SkillRadar);
const Monologue = sliced(MonologueCard);
const Perception = sliced(PerceptionCard);
const Memory = sliced(MemoryCard);
const Will = sliced(WillCard);
const Insights = memo(InsightsCard);
const Wisdom = memo(WisdomCard);
const Summaries = memo(DailySummaryCard);
const Decisions = memo(DecisionsCard);

/** The administrator's overview of the entity, drawn from the store's snapshot. */
export function Dashboard({ data, onRefresh }: { data: ConsciousnessDashboard; onRefresh: () => void }) {
  useDashboardCardLoads(true);
  const identity = data.identity ?? {};
  return (
    <div className="cs-dashboard" data-testid="consciousness-dashboard">
      <header className="cs-header">
        <div>
          <h2>{translate('consciousnessDashboard')}</h2>
          <p className="cs-muted">
            <strong>{identity.name ?? ''}</strong> · Master: {identity.master || '—'} ·{' '}
            {translateFormat('existDays', { days: Number(identity.age_days) || 0 })}
          </p>
        </div>
        <button type="button" className="button button--ghost button--small" onClick={onRefresh}>
          {translate('refresh')}
        </button>
      </header>
      <div className="cs-columns">
        <div className="cs-left">
          <div className="cs-orb-box">
            <div className="cs-orb-stage">
              <ConsciousnessOrb size={200} showLabel interactive />
            </div>
            <Energy level={data.growth?.level} />
          </div>
          <Growth growth={data.growth} />
          <Radar skills={data.skills?.top_skills} />
          <Insights />
        </div>
        <div className="cs-right">
          <Monologue entries={data.consciousness?.inner_monologue} />
          <Perception perception={data.perception} />
          <Memory memory={data.memory} />
          <Wisdom />
          <Summaries isAdmin />
          <Decisions isAdmin />
        </div>
      </div>
      <Will will={data.will} />
    </div>
  );
}

/** What a non-administrator sees on the overview: the installation's summaries and decisions. */
export function SharedOverview() {
  useDashboardCardLoads(false);
  return (
    <div className="cs-shared" data-testid="consciousness-shared">
      <Summaries isAdmin={false} />
      <Decisions isAdmin={false} />
    </div>
  );
}
