import { useCallback, useRef, useState } from 'react';
import { Check, ChevronDown, Languages, Moon, PanelLeft, PanelRight, Search, Sun } from 'lucide-react';
import { SUPPORTED_LANGUAGES, setLanguage, translate } from '../i18n';
import { useLanguage } from '../i18n/useTranslation';
import { AUTO_MODEL, useModelsStore } from '../stores/modelsStore';
import { useUIStore } from '../stores/uiStore';
import { groupModels, modelEntryLabel, providerLabel, selectedModelLabel } from './modelLabels';
import { useDismiss } from './useDismiss';
import { VIEWS } from './views';

function ModelPicker() {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(ref, open, close);
  const models = useModelsStore((s) => s.models);
  const selected = useModelsStore((s) => s.selectedModel);
  const selectModel = useModelsStore((s) => s.selectModel);
  const choose = (name: string) => {
    selectModel(name);
    setOpen(false);
  };
  return (
    <div className="menu-anchor" ref={ref}>
      <button
        type="button"
        className="header__picker"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={`${translate('model')}: ${selectedModelLabel(selected, models)}`}
        onClick={() => setOpen((o) => !o)}
        data-testid="model-picker"
      >
        <span className="header__picker-text">{selectedModelLabel(selected, models)}</span>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      {open && (
        <div className="menu menu--wide" role="listbox" aria-label={translate('models')}>
          <button
            type="button"
            role="option"
            aria-selected={selected === AUTO_MODEL}
            className="menu__item"
            onClick={() => choose(AUTO_MODEL)}
          >
            <span>
              {translate('auto')}
              <small className="menu__detail">{translate('autoModelDesc')}</small>
            </span>
            {selected === AUTO_MODEL && <Check size={14} aria-hidden="true" />}
          </button>
          {models.length === 0 && <p className="menu__empty">{translate('noModelsAvailable')}</p>}
          {groupModels(models).map(([provider, list]) => (
            <div key={provider} role="group" aria-label={providerLabel(provider)}>
              <div className="menu__group">{providerLabel(provider)}</div>
              {list.map((m) => (
                <button
                  key={m.name}
                  type="button"
                  role="option"
                  aria-selected={selected === m.name}
                  className="menu__item"
                  onClick={() => choose(m.name)}
                >
                  <span>{modelEntryLabel(m)}</span>
                  {selected === m.name && <Check size={14} aria-hidden="true" />}
                </button>
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

function LanguageMenu() {
  const lang = useLanguage();
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useDismiss(ref, open, close);
  const setLang = useUIStore((s) => s.setLang);
  return (
    <div className="menu-anchor" ref={ref}>
      <button
        type="button"
        className="icon-button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={translate('language')}
        title={translate('language')}
        onClick={() => setOpen((o) => !o)}
        data-testid="language-menu"
      >
        <Languages size={16} aria-hidden="true" />
      </button>
      {open && (
        <div className="menu" role="menu">
          {SUPPORTED_LANGUAGES.map((l) => (
            <button
              key={l.code}
              type="button"
              role="menuitemradio"
              aria-checked={l.code === lang}
              className="menu__item"
              lang={l.code}
              onClick={() => {
                setLanguage(l.code);
                setLang(l.code);
                setOpen(false);
              }}
            >
              <span>{l.label}</span>
              {l.code === lang && <Check size={14} aria-hidden="true" />}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function Header() {
  useLanguage();
  const currentView = useUIStore((s) => s.currentView);
  const theme = useUIStore((s) => s.theme);
  const rightPanelOpen = useUIStore((s) => s.rightPanelOpen);
  const { toggleSidebar, openCommandPalette, setTheme, toggleRightPanel } = useUIStore.getState();
  const panelAllowed = currentView !== 'settings' && currentView !== 'workstation';
  return (
    <header className="header">
      <button
        type="button"
        className="icon-button"
        aria-label={translate('conversations')}
        title={translate('conversations')}
        onClick={toggleSidebar}
        data-testid="sidebar-toggle"
      >
        <PanelLeft size={16} aria-hidden="true" />
      </button>
      <h1 className="header__title" data-testid="view-title">
        {translate(VIEWS[currentView].titleKey)}
      </h1>
      <button
        type="button"
        className="header__palette"
        onClick={openCommandPalette}
        data-testid="palette-button"
      >
        <Search size={14} aria-hidden="true" />
        <span className="header__palette-text">{translate('commandPalette')}</span>
        <kbd>Ctrl+K</kbd>
      </button>
      <div className="header__tools">
        <ModelPicker />
        <LanguageMenu />
        <button
          type="button"
          className="icon-button"
          aria-label={translate('settAppearance')}
          title={translate('settAppearance')}
          aria-pressed={theme === 'light'}
          onClick={() => setTheme(theme === 'light' ? 'dark' : 'light')}
          data-testid="theme-toggle"
        >
          {theme === 'light' ? <Moon size={16} aria-hidden="true" /> : <Sun size={16} aria-hidden="true" />}
        </button>
        {panelAllowed && (
          <button
            type="button"
            className="icon-button"
            aria-label={translate(rightPanelOpen ? 'collapsePanel' : 'expandPanel')}
            title={translate(rightPanelOpen ? 'collapsePanel' : 'expandPanel')}
            aria-pressed={rightPanelOpen}
            onClick={toggleRightPanel}
            data-testid="right-panel-toggle"
          >
            <PanelRight size={16} aria-hidden="true" />
          </button>
        )}
      </div>
    </header>
  );
}
