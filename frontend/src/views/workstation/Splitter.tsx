import { translate } from '../../i18n';

// A bar between two panels: dragged with the pointer or moved 20 px per arrow
// key; a double click restores the default size.

const KEY_STEP = 20;

export function Splitter({
  value,
  min,
  max,
  onChange,
  onReset,
  direction,
  invert = false,
  label,
}: {
  value: number;
  min: number;
  max: number;
  onChange: (px: number) => void;
  onReset: () => void;
  direction: 'vertical' | 'horizontal';
  /** True when the panel grows as the pointer moves left or up. */
  invert?: boolean;
  label: string;
}) {
  const clamp = (px: number) => Math.round(Math.max(min, Math.min(max, px)));
  return (
    <div
      role="separator"
      aria-orientation={direction}
      aria-valuenow={value}
      aria-valuemin={min}
      aria-valuemax={Math.max(min, max)}
      aria-label={label || translate('wsCodeViewer')}
      tabIndex={0}
      className={`ws-splitter ws-splitter--${direction}`}
      onDoubleClick={onReset}
      onKeyDown={(e) => {
        const back = direction === 'vertical' ? 'ArrowLeft' : 'ArrowUp';
        const forward = direction === 'vertical' ? 'ArrowRight' : 'ArrowDown';
        if (e.key !== back && e.key !== forward) return;
        e.preventDefault();
        const sign = (e.key === forward ? 1 : -1) * (invert ? -1 : 1);
        onChange(clamp(value + sign * KEY_STEP));
      }}
      onPointerDown={(e) => {
        e.preventDefault();
        const start = direction === 'vertical' ? e.clientX : e.clientY;
        const initial = value;
        const move = (ev: PointerEvent) => {
          const delta = (direction === 'vertical' ? ev.clientX : ev.clientY) - start;
          onChange(clamp(initial + (invert ? -delta : delta)));
        };
        const up = () => {
          window.removeEventListener('pointermove', move);
          window.removeEventListener('pointerup', up);
        };
        window.addEventListener('pointermove', move);
        window.addEventListener('pointerup', up);
      }}
    />
  );
}
