import { useMemo, useRef, useState, type ReactNode } from 'react';
import {
  Bot,
  Cpu,
  LayoutDashboard,
  MessageSquare,
  MessageSquarePlus,
  Search,
  Settings,
  Sparkles,
  TerminalSquare,
} from 'lucide-react';
import { translate, type TranslationKey } from '../i18n';
import { useLanguage } from '../i18n/useTranslation';
import { useModelsStore } from '../stores/modelsStore';
import { SETTINGS_GROUPS } from '../stores/settingsGroups';
import { useUIStore } from '../stores/uiStore';
import { openConversation, putDraft, startNewConversation, useRecentConversations } from './chatLink';
import { modelEntryLabel } from './modelLabels';
import { useFocusTrap } from './useFocusTrap';

export type PaletteEntryType = 'action' | 'conversation' | 'command' | 'skill' | 'setting' | 'model';

export interface PaletteEntry {
  type: PaletteEntryType;
  icon: ReactNode;
  label: string;
  detail?: string;
  action: () => void;
}

const GROUPS: ReadonlyArray<[PaletteEntryType, TranslationKey]> = [
  ['action', 'quickActions'],
  ['conversation', 'conversations'],
  ['command', 'commands'],
  ['skill', 'skills'],
  ['setting', 'settings'],
  ['model', 'models'],
];

const COMMANDS: ReadonlyArray<[string, TranslationKey]> = [
  ['/translate', 'translateText'],
  ['/summary', 'summarizeText'],
  ['/code', 'generateCode'],
  ['/agent', 'startAgentMode'],
];

const SKILLS: ReadonlyArray<[TranslationKey, TranslationKey]> = [
  ['deepResearch', 'deepResearchDesc'],
  ['dataAnalysis', 'dataAnalysisDesc'],
  ['codeGeneration', 'codeGenerationDesc'],
  ['translation', 'translationDesc'],
  ['summarize', 'summarizeDesc'],
];

const ICON = 14;

/** Entries whose label or detail contains the text, case-insensitively. */
export function filterEntries(entries: readonly PaletteEntry[], query: string): PaletteEntry[] {
  const needle = query.trim().toLowerCase();
  if (!needle) return [...entries];
  return entries.filter(
    (e) => e.label.toLowerCase().includes(needle) || (e.detail ?? '').toLowerCase().includes(needle),
  );
}

function usePaletteEntries(): PaletteEntry[] {
  const conversations = useRecentConversations();
  const models = useModelsStore((s) => s.models);
  return useMemo(() => {
    const ui = useUIStore.getState();
    const entries: PaletteEntry[] = [
      {
        type: 'action',
        icon: <MessageSquarePlus size={ICON} />,
        label: translate('newChat'),
        action: startNewConversation,
      },
      {
        type: 'action',
        icon: <LayoutDashboard size={ICON} />,
        label: translate('openDashboard'),
        action: () => ui.setView('dashboard'),
      },
      {
        type: 'action',
        icon: <Settings size={ICON} />,
        label: translate('openSettings'),
        action: () => ui.setView('settings'),
      },
    ];
    for (const c of conversations.slice(0, 10)) {
      entries.push({
        type: 'conversation',
        icon: <MessageSquare size={ICON} />,
        label: c.title || translate('newChat'),
        action: () => openConversation(c.id),
      });
    }
    for (const [command, detail] of COMMANDS) {
      entries.push({
        type: 'command',
        icon: <TerminalSquare size={ICON} />,
        label: command,
        detail: translate(detail),
        action: () => putDraft(`${command} `),
      });
    }
    for (const [label, detail] of SKILLS) {
      entries.push({
        type: 'skill',
        icon: <Sparkles size={ICON} />,
        label: translate(label),
        detail: translate(detail),
        action: () => ui.setView('skills'),
      });
    }
    for (const group of SETTINGS_GROUPS) {
      for (const item of group.items) {
        entries.push({
          type: 'setting',
          icon: <span aria-hidden="true">{group.icon}</span>,
          label: translate(item.labelKey),
          detail: translate(group.labelKey),
          action: () => {
            ui.setSettingsSection(item.id);
            ui.setView('settings');
          },
        });
      }
    }
    for (const m of models.slice(0, 10)) {
      entries.push({
        type: 'model',
        icon: m.provider === 'config' ? <Cpu size={ICON} /> : <Bot size={ICON} />,
        label: `${translate('switchTo')} ${modelEntryLabel(m)}`,
        detail: m.provider,
        action: () => useModelsStore.getState().selectModel(m.name),
      });
    }
    return entries;
  }, [conversations, models]);
}

export function CommandPalette() {
  useLanguage();
  const close = useUIStore((s) => s.closeCommandPalette);
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const dialog = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLInputElement>(null);
  useFocusTrap(dialog, close, input);
  const entries = usePaletteEntries();
  const visible = useMemo(() => {
    const found = filterEntries(entries, query);
    // Shown by group, so the running order is the group order.
    return GROUPS.flatMap(([type]) => found.filter((e) => e.type === type));
  }, [entries, query]);
  const selected = visible.length ? Math.min(active, visible.length - 1) : -1;

  const run = (entry: PaletteEntry) => {
    close();
    entry.action();
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      if (!visible.length) return;
      const step = event.key === 'ArrowDown' ? 1 : -1;
      setActive((selected + step + visible.length) % visible.length);
    } else if (event.key === 'Enter' && selected >= 0 && !event.nativeEvent.isComposing) {
      event.preventDefault();
      run(visible[selected]);
    }
  };

  const grouped = GROUPS.map(([type, titleKey]) => ({
    type,
    titleKey,
    items: visible.map((entry, position) => ({ entry, position })).filter(({ entry }) => entry.type === type),
  })).filter((g) => g.items.length > 0);
  return (
    <div
      className="modal-backdrop modal-backdrop--top"
      onMouseDown={(e) => e.target === e.currentTarget && close()}
    >
      <div
        ref={dialog}
        className="palette"
        role="dialog"
        aria-modal="true"
        aria-label={translate('commandPalette')}
        onKeyDown={onKeyDown}
        data-testid="command-palette"
      >
        <div className="palette__search">
          <Search size={16} aria-hidden="true" />
          <input
            ref={input}
            value={query}
            placeholder={translate('commandPalette')}
            aria-label={translate('search')}
            role="combobox"
            aria-expanded="true"
            aria-controls="palette-list"
            aria-activedescendant={selected >= 0 ? `palette-entry-${selected}` : undefined}
            onChange={(e) => {
              setQuery(e.target.value);
              setActive(0);
            }}
          />
        </div>
        <div
          className="palette__list"
          id="palette-list"
          role="listbox"
          aria-label={translate('commandPalette')}
        >
          {visible.length === 0 && <p className="palette__empty">{translate('noResults')}</p>}
          {grouped.map(({ type, titleKey, items }) => (
            <div key={type} role="group" aria-labelledby={`palette-group-${type}`}>
              <div className="palette__group" id={`palette-group-${type}`}>
                {translate(titleKey)}
              </div>
              {items.map(({ entry, position }) => (
                <div
                  key={position}
                  id={`palette-entry-${position}`}
                  role="option"
                  aria-selected={position === selected}
                  className={position === selected ? 'palette__entry palette__entry--on' : 'palette__entry'}
                  onMouseEnter={() => setActive(position)}
                  onClick={() => run(entry)}
                >
                  <span className="palette__icon" aria-hidden="true">
                    {entry.icon}
                  </span>
                  <span className="palette__label">{entry.label}</span>
                  {entry.detail && <span className="palette__detail">{entry.detail}</span>}
                </div>
              ))}
            </div>
          ))}
        </div>
        <footer className="palette__footer">
          <span>{translate('navigateHint')}</span>
          <span>{translate('selectHint')}</span>
          <span>{translate('closeHint')}</span>
        </footer>
      </div>
    </div>
  );
}
