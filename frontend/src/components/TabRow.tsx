import { useRef, type ReactNode } from 'react';
import './TabRow.css';

// A row of tabs: one is selected; arrow keys, Home and End move between them.

export interface TabRowItem<T extends string> {
  id: T;
  label: string;
  /** Shown instead of the label when labels are hidden, and always before it. */
  icon?: ReactNode;
  badge?: ReactNode;
}

export interface TabRowProps<T extends string> {
  items: TabRowItem<T>[];
  selected: T;
  onSelect: (id: T) => void;
  label: string;
  showLabels?: boolean;
  /** Prefix of each tab's id, so panels can name the tab that labels them. */
  idPrefix: string;
}

export function TabRow<T extends string>({
  items,
  selected,
  onSelect,
  label,
  showLabels = true,
  idPrefix,
}: TabRowProps<T>) {
  const refs = useRef(new Map<T, HTMLButtonElement>());
  const move = (index: number) => {
    const item = items[(index + items.length) % items.length];
    onSelect(item.id);
    refs.current.get(item.id)?.focus();
  };
  return (
    <div className="tab-row" role="tablist" aria-label={label}>
      {items.map((item, index) => (
        <button
          key={item.id}
          ref={(el) => {
            if (el) refs.current.set(item.id, el);
            else refs.current.delete(item.id);
          }}
          id={`${idPrefix}-${item.id}`}
          type="button"
          role="tab"
          aria-selected={item.id === selected}
          aria-label={showLabels ? undefined : item.label}
          title={item.label}
          tabIndex={item.id === selected ? 0 : -1}
          className={item.id === selected ? 'tab-row__tab tab-row__tab--on' : 'tab-row__tab'}
          data-testid={`tab-${item.id}`}
          onClick={() => onSelect(item.id)}
          onKeyDown={(e) => {
            if (e.key === 'ArrowRight' || e.key === 'ArrowDown') move(index + 1);
            else if (e.key === 'ArrowLeft' || e.key === 'ArrowUp') move(index - 1);
            else if (e.key === 'Home') move(0);
            else if (e.key === 'End') move(items.length - 1);
            else return;
            e.preventDefault();
          }}
        >
          {item.icon}
          {showLabels && <span>{item.label}</span>}
          {item.badge}
        </button>
      ))}
    </div>
  );
}
