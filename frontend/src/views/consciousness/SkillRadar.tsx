import { translate } from '../../i18n';
import { Card, Empty } from './DashboardCards';
import { RADAR, radarGrid, radarPoints } from './rules';

const GRID = [0.25, 0.5, 0.75, 1];

/** The best eight skills on a radar: one spoke per skill, the first pointing up. */
export function SkillRadar({ skills }: { skills: unknown }) {
  const points = radarPoints(skills);
  if (!points) {
    return (
      <Card title={translate('sr_skillRadar')} testId="skill-radar">
        <Empty>{translate('sr_notEnough')}</Empty>
      </Card>
    );
  }
  const { size, centre } = RADAR;
  return (
    <Card title={translate('sr_skillRadarTitle')} testId="skill-radar">
      <svg
        className="cs-radar"
        viewBox={`-40 -10 ${size + 80} ${size + 20}`}
        width="100%"
        role="img"
        aria-label={points.map((p) => `${p.name} ${Math.round(p.value * 100)}%`).join(', ')}
      >
        {GRID.map((f) => (
          <polygon key={f} points={radarGrid(points.length, f)} className="cs-radar__grid" />
        ))}
        {points.map((p) => (
          <line key={p.name} x1={centre} y1={centre} x2={p.axisX} y2={p.axisY} className="cs-radar__grid" />
        ))}
        <polygon
          points={points.map((p) => `${p.x},${p.y}`).join(' ')}
          fill="rgba(99, 102, 241, 0.3)"
          stroke="rgb(99, 102, 241)"
          strokeWidth={2}
        />
        {points.map((p) => (
          <circle key={p.name} cx={p.x} cy={p.y} r={3} fill="rgb(99, 102, 241)" />
        ))}
        {points.map((p) => (
          <text
            key={p.name}
            x={p.labelX}
            y={p.labelY}
            textAnchor={p.anchor}
            dominantBaseline="middle"
            className="cs-radar__label"
          >
            {p.name}
          </text>
        ))}
      </svg>
    </Card>
  );
}
