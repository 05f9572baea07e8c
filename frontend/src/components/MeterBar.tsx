import './MeterBar.css';

/** A horizontal bar filled to a percentage (clamped to 0–100) in the given colour. */
export function MeterBar({
  percent,
  colour = 'var(--accent)',
  faded = false,
  label,
  thin = false,
}: {
  percent: number;
  colour?: string;
  faded?: boolean;
  /** Read by assistive technology; without it the bar is decorative. */
  label?: string;
  thin?: boolean;
}) {
  const value = Number.isFinite(percent) ? Math.min(100, Math.max(0, percent)) : 0;
  const a11y = label
    ? {
        role: 'meter',
        'aria-label': label,
        'aria-valuemin': 0,
        'aria-valuemax': 100,
        'aria-valuenow': Math.round(value),
      }
    : { 'aria-hidden': true };
  return (
    <div className={thin ? 'meter-bar meter-bar--thin' : 'meter-bar'} {...a11y}>
      <div
        className="meter-bar__fill"
        style={{ width: `${value}%`, background: colour, opacity: faded ? 0.5 : 1 }}
      />
    </div>
  );
}
