import { useEffect, useLayoutEffect, useRef, type ReactNode } from 'react';
import type { ConsciousnessDashboard, InnerMonologueEntry } from '../../api/consciousness';
import { MeterBar } from '../../components/MeterBar';
import { hourMinute } from '../../components/timeFormat';
import { translate, translateFormat, type TranslationKey } from '../../i18n';
import { isRecord } from '../../util/storage';
import {
  GROWTH_STAGES,
  STAGE_KEYS,
  decisionChipColour,
  dimensionLabel,
  energyPercent,
  firstText,
  growthStageOf,
  levelOf,
  loadColour,
  milestonePercent,
  scorePercent,
  scoreRows,
  verdictColour,
  type Colour,
} from './rules';
import { useConsciousnessCardsStore } from './store';

// The dashboard's cards. Each takes only the slice of the snapshot it draws,
// so the dashboard can skip the cards whose slice did not change.

export const COLOURS: Record<Colour, string> = {
  blue: '#3b82f6',
  green: '#22c55e',
  purple: '#a855f7',
  amber: '#f59e0b',
  rose: '#f43f5e',
  cyan: '#06b6d4',
  violet: '#8b5cf6',
  red: '#ef4444',
  orange: '#f97316',
  yellow: '#eab308',
  pink: '#ec4899',
  muted: 'var(--text-muted)',
  accent: 'var(--accent)',
};

export function Card({
  title,
  count,
  action,
  children,
  className,
  testId,
}: {
  title: string;
  count?: number;
  action?: ReactNode;
  children: ReactNode;
  className?: string;
  testId?: string;
}) {
  return (
    <section className={`cs-card${className ? ` ${className}` : ''}`} data-testid={testId}>
      <header className="cs-card__head">
        <h3>
          {title}
          {count !== undefined && <span className="cs-card__count"> ({count})</span>}
        </h3>
        {action}
      </header>
      {children}
    </section>
  );
}

export function Chip({ colour, children }: { colour: Colour; children: ReactNode }) {
  return (
    <span className="cs-chip" style={{ ['--chip' as string]: COLOURS[colour] }}>
      {children}
    </span>
  );
}

export function Empty({ children }: { children: ReactNode }) {
  return <p className="cs-empty">{children}</p>;
}

type Growth = ConsciousnessDashboard['growth'];

export function EnergyBar({ level }: { level: unknown }) {
  const percent = energyPercent(level);
  return (
    <div className="cs-energy" data-testid="energy">
      <div className="cs-row">
        <span>{translate('energy')}</span>
        <span>{percent}%</span>
      </div>
      <MeterBar percent={percent} colour="hsl(210, 70%, 50%)" label={translate('energy')} />
    </div>
  );
}

export function GrowthCard({ growth }: { growth: Growth }) {
  const level = levelOf(growth?.level);
  const current = growthStageOf(growth?.current_stage ?? 'unknown');
  const currentIndex = GROWTH_STAGES.indexOf(current);
  const achieved = Number(growth?.milestones_achieved) || 0;
  const total = Number(growth?.milestones_total) || 0;
  const rows = scoreRows(growth?.scores);
  return (
    <Card
      title={translate('growth_title')}
      action={<span className="cs-accent">Lv.{level}</span>}
      testId="growth-card"
    >
      <ol className="cs-track">
        {GROWTH_STAGES.map((stage, i) => (
          <li
            key={stage}
            className={i < currentIndex ? 'is-past' : i === currentIndex ? 'is-current' : 'is-future'}
            aria-current={i === currentIndex ? 'step' : undefined}
          >
            <span className="cs-track__dot" />
            {translate(STAGE_KEYS[stage])}
          </li>
        ))}
      </ol>
      <div className="cs-row">
        <span>{translate('growth_milestones')}</span>
        <span>
          {total > 0
            ? `${achieved}/${total} (${milestonePercent(achieved, total)}%)`
            : translateFormat('growth_achieved', { count: achieved })}
        </span>
      </div>
      {total > 0 && <MeterBar percent={milestonePercent(achieved, total)} thin />}
      {rows.length > 0 && (
        <>
          <h4 className="cs-subhead">{translate('growth_scoreDimensions')}</h4>
          {rows.map((row) => (
            <div key={row.name} className="cs-score" data-testid={`score-${row.name}`}>
              <div className="cs-row">
                <span>{translate(row.key)}</span>
                <span>{row.percent}%</span>
              </div>
              <MeterBar percent={row.percent} colour={COLOURS[row.colour]} thin />
            </div>
          ))}
        </>
      )}
    </Card>
  );
}

export function InsightsCard() {
  const insights = useConsciousnessCardsStore((s) => s.insights);
  const recommendations = useConsciousnessCardsStore((s) => s.recommendations);
  const loading = useConsciousnessCardsStore((s) => s.insightsLoading);
  const trendOf = (trend: unknown) =>
    trend === 'rising'
      ? { icon: '↑', key: 'trendRising' as const, colour: 'green' as const }
      : trend === 'declining'
        ? { icon: '↓', key: 'trendDeclining' as const, colour: 'red' as const }
        : { icon: '→', key: 'trendStable' as const, colour: 'muted' as const };
  return (
    <Card title={translate('growthInsights')} testId="insights-card">
      {loading && insights.length === 0 && recommendations.length === 0 ? (
        <div className="cs-placeholders" aria-hidden="true">
          <span className="cs-pulse" />
          <span className="cs-pulse" />
          <span className="cs-pulse" />
        </div>
      ) : insights.length === 0 && recommendations.length === 0 ? (
        <Empty>{translate('noMessages')}</Empty>
      ) : (
        <>
          {insights.map((item, i) => {
            const trend = trendOf(item.trend);
            return (
              <div key={i} className="cs-row">
                <span>{dimensionLabel(String(item.dimension ?? ''))}</span>
                <span style={{ color: COLOURS[trend.colour] }}>
                  {trend.icon} {translate(trend.key)}
                </span>
              </div>
            );
          })}
          {recommendations.length > 0 && (
            <>
              <h4 className="cs-subhead">{translate('growthRecommendations')}</h4>
              {recommendations.map((item, i) => (
                <div key={i} className="cs-rec">
                  <div className="cs-row">
                    <span>{dimensionLabel(String(item.dimension ?? ''))}</span>
                    <span>{scorePercent(item.score)}%</span>
                  </div>
                  <p className="cs-muted">{String(item.action ?? '')}</p>
                </div>
              ))}
            </>
          )}
        </>
      )}
    </Card>
  );
}

const FOLLOW_SLACK_PX = 40;

export function MonologueCard({ entries }: { entries: InnerMonologueEntry[] | undefined }) {
  const list = useRef<HTMLOListElement>(null);
  const following = useRef(true);
  const shown = Array.isArray(entries) ? entries.slice(-20) : [];
  const lastKey = shown.length ? `${shown.length}:${shown[shown.length - 1]?.timestamp ?? ''}` : '';
  useLayoutEffect(() => {
    const el = list.current;
    if (el && following.current) el.scrollTop = el.scrollHeight;
  }, [lastKey]);
  const onScroll = () => {
    const el = list.current;
    if (el) following.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX;
  };
  return (
    <Card title={translate('im_innerMonologue')} testId="monologue-card">
      <p className="cs-note">{translate('installationShared')}</p>
      {shown.length === 0 ? (
        <Empty>{translate('im_contemplating')}</Empty>
      ) : (
        // Scrollable, so it takes the focus for keyboard users.
        <ol
          className="cs-monologue"
          ref={list}
          onScroll={onScroll}
          tabIndex={0}
          aria-label={translate('im_innerMonologue')}
        >
          {shown.map((entry, i) => (
            <li key={`${entry.timestamp ?? ''}-${i}`}>
              <time className="cs-muted">{hourMinute(entry.timestamp)}</time>{' '}
              {firstText(entry, ['content', 'thinking', 'decision', 'stimulus'])}
            </li>
          ))}
        </ol>
      )}
    </Card>
  );
}

function channel(perception: unknown, name: string): Record<string, unknown> {
  return isRecord(perception) && isRecord(perception[name]) ? perception[name] : {};
}

function Tile({ title, active, children }: { title: string; active: boolean; children: ReactNode }) {
  return (
    <div className="cs-tile">
      <div className="cs-row">
        <span>
          <span className={active ? 'cs-dot cs-dot--on' : 'cs-dot'} aria-hidden="true" /> {title}
        </span>
      </div>
      {children}
    </div>
  );
}

export function PerceptionCard({ perception }: { perception: unknown }) {
  const vision = channel(perception, 'vision');
  const hearing = channel(perception, 'hearing');
  const touch = channel(perception, 'touch');
  const fusion = channel(perception, 'fusion');
  const status = (on: boolean) => translate(on ? 'ps_running' : 'ps_idle');
  const fusionStatus = typeof fusion.status === 'string' ? fusion.status : 'inactive';
  const bars: Array<[string, unknown]> = [
    ['CPU', touch.cpu_percent],
    ['RAM', touch.memory_percent],
    ['Disk', touch.disk_percent],
  ];
  return (
    <Card title={translate('ps_perceptionChannels')} testId="perception-card">
      <div className="cs-tiles">
        <Tile title={translate('ps_vision')} active={vision.active === true}>
          <span className="cs-muted">
            {status(vision.active === true)} —{' '}
            {translateFormat('ps_analysisCount', { count: Number(vision.recent_count) || 0 })}
          </span>
        </Tile>
        <Tile title={translate('ps_hearing')} active={hearing.active === true}>
          <span className="cs-muted">{status(hearing.active === true)}</span>
        </Tile>
        <Tile title={translate('ps_touch')} active={touch.monitoring === true}>
          {bars.map(([label, raw]) => {
            const value = Math.min(100, Math.max(0, Number(raw) || 0));
            return (
              <div key={label} className="cs-mini">
                <span>{label}</span>
                <MeterBar percent={value} colour={`var(--${loadColour(value)})`} thin />
                <span>{Math.round(value)}%</span>
              </div>
            );
          })}
        </Tile>
        <Tile title={translate('ps_fusion')} active={fusionStatus === 'active'}>
          <span className="cs-muted">
            {fusionStatus === 'active' ? translate('ps_running') : fusionStatus}
          </span>
        </Tile>
      </div>
    </Card>
  );
}

const MEMORY_KINDS: Array<[string, TranslationKey]> = [
  ['working', 'ms_working'],
  ['episodic', 'ms_episodic'],
  ['semantic', 'ms_semantic'],
  ['procedural', 'ms_procedural'],
  ['emotional', 'ms_emotional'],
  ['wisdom', 'ms_wisdom'],
];

export function MemoryCard({ memory }: { memory: unknown }) {
  const counts = isRecord(memory) ? memory : {};
  return (
    <Card title={translate('ms_memoryStats')} testId="memory-card">
      <dl className="cs-stats">
        {MEMORY_KINDS.map(([kind, key]) => (
          <div key={kind} className="cs-row">
            <dt>{translate(key)}</dt>
            <dd>{Number(counts[kind]) || 0}</dd>
          </div>
        ))}
      </dl>
    </Card>
  );
}

export function WisdomCard() {
  const wisdom = useConsciousnessCardsStore((s) => s.wisdom);
  return (
    <Card title={translate('wisdomCrystals')} count={wisdom.length} testId="wisdom-card">
      {wisdom.length === 0 ? (
        <Empty>{translate('wc_noWisdom')}</Empty>
      ) : (
        <ul className="cs-list cs-list--200">
          {wisdom.map((item, i) => (
            <li key={String(item.id ?? i)}>
              <p>{String(item.wisdom ?? '')}</p>
              <p className="cs-muted">
                {Math.round((Number(item.confidence) || 0) * 100)}% ·{' '}
                {translateFormat('wc_applied', { count: Number(item.times_applied) || 0 })}
                {item.effectiveness_score !== undefined && item.effectiveness_score !== null && (
                  <> · {translateFormat('wc_effectiveness', { score: item.effectiveness_score })}</>
                )}
              </p>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

export function DailySummaryCard({ isAdmin }: { isAdmin: boolean }) {
  const summaries = useConsciousnessCardsStore((s) => s.summaries);
  const loading = useConsciousnessCardsStore((s) => s.summariesLoading);
  const generating = useConsciousnessCardsStore((s) => s.generating);
  const generate = useConsciousnessCardsStore((s) => s.generateSummary);
  return (
    <Card
      title={translate('dailySummary')}
      testId="summary-card"
      action={
        isAdmin && (
          <button
            type="button"
            className="button button--small"
            disabled={loading || generating}
            onClick={() => void generate()}
            data-testid="generate-summary"
          >
            {translate(generating ? 'ds_generating' : 'ds_generateToday')}
          </button>
        )
      }
    >
      {summaries.length === 0 ? (
        <Empty>{translate(isAdmin ? 'ds_noSummaries' : 'mb_noRecords')}</Empty>
      ) : (
        <ul className="cs-list">
          {summaries.map((item, i) => (
            <li key={String(item.id ?? i)}>
              <span className="cs-muted">
                {firstText(item, ['summary_date', 'date', 'created_at']).slice(0, 10)}
              </span>{' '}
              {firstText(item, ['ai_summary', 'summary', 'content', 'text']).trim() || translate('noSummary')}
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

function finitePercent(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? Math.round(value * 100) : null;
}

export function DecisionsCard({ isAdmin }: { isAdmin: boolean }) {
  const decisions = useConsciousnessCardsStore((s) => s.decisions);
  const deactivating = useConsciousnessCardsStore((s) => s.deactivating);
  const deactivate = useConsciousnessCardsStore((s) => s.deactivateDecision);
  const ask = (id: string) => {
    // Deactivation cannot be undone from here: ask first.
    if (window.confirm(translateFormat('confirmActionQ', { action: translate('deactivate') })))
      void deactivate(id);
  };
  return (
    <Card title={translate('decisions')} count={decisions.length} testId="decisions-card">
      {decisions.length === 0 ? (
        <Empty>{translate('noDecisions')}</Empty>
      ) : (
        <ul className="cs-list">
          {decisions.map((item, i) => {
            const time = firstText(item, ['created_at', 'action_time']).slice(0, 16).replace('T', ' ');
            const chip = firstText(item, ['decision_type', 'risk_level']);
            const text = firstText(item, ['decision_text', 'decision']);
            const verdict = verdictColour(item.decision) ?? verdictColour(text);
            const confidence = finitePercent(item.confidence);
            const situation = isRecord(item.situation) ? item.situation : {};
            const action = firstText(situation, ['action']) || firstText(item, ['will_level']);
            const context = firstText(item, ['context', 'reasoning']);
            const id = item.id === undefined || item.id === null ? null : String(item.id);
            return (
              <li key={id ?? i} className="cs-decision" data-testid="decision-row">
                <div className="cs-row">
                  <span className="cs-muted">{time}</span>
                  {chip && <Chip colour={decisionChipColour(chip)}>{chip}</Chip>}
                </div>
                <p style={verdict ? { color: COLOURS[verdict] } : undefined}>{text}</p>
                <p className="cs-muted">
                  {confidence !== null && <>{confidence}% </>}
                  {action}
                </p>
                {context && context !== text && <p className="cs-muted">{context}</p>}
                {isAdmin && id !== null && (
                  <button
                    type="button"
                    className="button button--ghost button--small"
                    disabled={deactivating !== null}
                    onClick={() => ask(id)}
                  >
                    {translate('deactivate')}
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </Card>
  );
}

/** Loads the once-per-mount cards; administrators also get wisdom and insights. */
export function useDashboardCardLoads(isAdmin: boolean): void {
  useEffect(() => {
    const cards = useConsciousnessCardsStore.getState();
    void cards.loadSummaries();
    void cards.loadDecisions();
    if (isAdmin) {
      void cards.loadWisdom();
      void cards.loadInsights();
    }
  }, [isAdmin]);
}
