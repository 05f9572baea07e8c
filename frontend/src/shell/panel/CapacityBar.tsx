/** A usage bar: error colour from `errorAt`, warning from `warnAt` (fractions of 1). */
export function CapacityBar({
  label,
  ratio,
  warnAt,
  errorAt,
  strict = false,
}: {
  label: string;
  ratio: number;
  warnAt: number;
  errorAt: number;
  /** Thresholds are exceeded (>) rather than reached (≥). */
  strict?: boolean;
}) {
  const r = Number.isFinite(ratio) ? Math.max(0, ratio) : 0;
  const over = (limit: number) => (strict ? r > limit : r >= limit);
  const tone = over(errorAt) ? 'error' : over(warnAt) ? 'warning' : 'ok';
  const percent = Math.round(r * 100);
  return (
    <div className="capacity">
      <div className="capacity__head">
        <span>{label}</span>
        <span>{percent}%</span>
      </div>
      <div
        className="capacity__track"
        role="meter"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.min(100, percent)}
      >
        <div
          className={`capacity__fill capacity__fill--${tone}`}
          style={{ width: `${Math.min(100, percent)}%` }}
        />
      </div>
    </div>
  );
}
