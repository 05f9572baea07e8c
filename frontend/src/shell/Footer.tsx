import { useEffect, useState } from 'react';
import { apiFetch } from '../api/client';
import { createRequestGuard } from '../api/requestGuard';
import { translate, type TranslationKey } from '../i18n';
import { useLanguage } from '../i18n/useTranslation';
import { on } from '../realtime/channel';
import { useBrandingStore } from '../stores/brandingStore';
import { useModelsStore } from '../stores/modelsStore';
import { useUIStore } from '../stores/uiStore';
import { isRecord } from '../util/storage';
import { LegalDialog, type LegalKind } from './LegalDialog';
import { selectedModelLabel } from './modelLabels';

const MODES: Record<string, TranslationKey> = {
  interactive: 'sb_modeInteractive',
  idle: 'sb_modeIdle',
  deep_think: 'sb_modeDeepThink',
  dream: 'sb_modeDream',
};

const modeGuard = createRequestGuard();

/** The entity's mode: read once, then followed through the live activity messages. */
function useConsciousnessMode(): string | null {
  const [mode, setMode] = useState<string | null>(null);
  useEffect(() => {
    const ticket = modeGuard.begin();
    apiFetch<unknown>('/api/system/consciousness')
      .then((body) => {
        if (ticket.isCurrent() && isRecord(body) && typeof body.mode === 'string') setMode(body.mode);
      })
      .catch(() => undefined);
    const follow = (message: Record<string, unknown>) => {
      if (typeof message.mode === 'string' && message.mode) {
        modeGuard.invalidate();
        setMode(message.mode);
      }
    };
    const offActivity = on('consciousness_activity', follow);
    const offUpdate = on('consciousness_update', follow);
    return () => {
      offActivity();
      offUpdate();
    };
  }, []);
  return mode;
}

export function Footer() {
  useLanguage();
  const wsConnected = useUIStore((s) => s.wsConnected);
  const models = useModelsStore((s) => s.models);
  const selected = useModelsStore((s) => s.selectedModel);
  const branding = useBrandingStore((s) => s.branding);
  const mode = useConsciousnessMode();
  const [legal, setLegal] = useState<LegalKind | null>(null);
  return (
    <footer className="footer">
      <span className="footer__item" data-testid="footer-ws">
        <span className={wsConnected ? 'dot dot--on' : 'dot'} aria-hidden="true" />
        WebSocket
      </span>
      {mode && (
        <span className={`footer__item footer__mode footer__mode--${mode}`} data-testid="footer-mode">
          {MODES[mode] ? translate(MODES[mode]) : mode}
        </span>
      )}
      <span className="footer__item" data-testid="footer-model">
        {translate('model')}: {selectedModelLabel(selected, models)}
      </span>
      <span className="footer__spacer" />
      {branding.show_attribution && <span className="footer__item">© 2026 {branding.company_name}</span>}
      <button type="button" className="link-button" onClick={() => setLegal('privacy')}>
        {translate('privacyPolicy')}
      </button>
      <button type="button" className="link-button" onClick={() => setLegal('terms')}>
        {translate('termsOfService')}
      </button>
      {legal && <LegalDialog kind={legal} onClose={() => setLegal(null)} />}
    </footer>
  );
}
