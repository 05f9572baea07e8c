import { useRef, type KeyboardEvent } from 'react';
import './TabRow.css';

export interface TabItem<K extends string> {
  key: K;
  label: string;
}

/** A row of tabs; arrow keys move between them as in a tab list. */
export function TabRow<K extends string>({
  tabs,
  selected,
  onSelect,
  label,
  idPrefix,
}: {
  tabs: readonly TabItem<K>[];
  selected: K;
  onSelect: (key: K) => void;
  label: string;
  idPrefix: string;
}) {
  const row = useRef<HTMLDivElement>(null);
  const onKeyDown = (event: KeyboardEvent) => {
    const step = event.key === 'ArrowRight' ? 1 : event.key === 'ArrowLeft' ? -1 : 0;
    if (!step) return;
    event.preventDefault();
    const index = tabs.findIndex((t) => t.key === selected);
    const next = tabs[(index + step + tabs.length) % tabs.length]!;
    onSelect(next.key);
    row.current?.querySelector<HTMLElement>(`#${idPrefix}-${next.key}`)?.focus();
  };
  return (
    <div className="tab-row" role="tablist" aria-label={label} ref={row} onKeyDown={onKeyDown}>
      {tabs.map((tab) => (
        <button
          key={tab.key}
          id={`${idPrefix}-${tab.key}`}
          type="button"
          role="tab"
          className="tab-row__tab"
          aria-selected={tab.key === selected}
          tabIndex={tab.key === selected ? 0 : -1}
          data-testid={`${idPrefix}-${tab.key}`}
          onClick={() => onSelect(tab.key)}
        >
          {tab.label}
        </button>
      ))}
    </div>
  );
}
