import { useCallback, useRef, useState } from 'react';
import { translate, type TranslationKey } from '../../i18n';
import {
  INTENSITY_TABLE,
  THINKING_MODE_TABLE,
  useChatSettings,
  type ApprovalMode,
} from '../../stores/chatSettingsStore';

const APPROVALS: ReadonlyArray<[ApprovalMode, TranslationKey, TranslationKey, string]> = [
  ['confirm', 'csi_approvalConfirm', 'csi_approvalConfirmDesc', 'yellow'],
  ['auto-safe', 'csi_approvalAutoSafe', 'csi_approvalAutoSafeDesc', 'blue'],
  ['auto-all', 'csi_approvalAutoAll', 'csi_approvalAutoAllDesc', 'green'],
];

/** Thinking mode, intensity and approval mode, from a button beside the input. */
export function ChatSettingsPopover() {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const settings = useChatSettings();
  const mode = THINKING_MODE_TABLE.find((m) => m.id === settings.thinkingMode) ?? THINKING_MODE_TABLE[1];
  const intensity = INTENSITY_TABLE.find((i) => i.level === settings.thinkingIntensity) ?? INTENSITY_TABLE[2];
  const close = useCallback(() => setOpen(false), []);
  return (
    <div
      className="menu-anchor"
      ref={ref}
      onBlur={(e) => {
        if (!ref.current?.contains(e.relatedTarget as Node | null)) close();
      }}
      onKeyDown={(e) => {
        if (e.key === 'Escape' && open) {
          e.stopPropagation();
          close();
        }
      }}
    >
      <button
        type="button"
        className="input-tool"
        aria-haspopup="dialog"
        aria-expanded={open}
        aria-label={`${translate('chatSettings')}: ${translate(mode.labelKey)}`}
        onClick={() => setOpen((o) => !o)}
        data-testid="chat-settings-button"
      >
        <span aria-hidden="true">{mode.icon}</span> {translate(mode.labelKey)}
      </button>
      {open && (
        <div
          className="popover"
          role="dialog"
          aria-label={translate('chatSettings')}
          data-testid="chat-settings"
        >
          <h3>{translate('csi_thinkingMode')}</h3>
          <div className="popover__grid">
            {THINKING_MODE_TABLE.map((m) => (
              <button
                key={m.id}
                type="button"
                className={m.id === settings.thinkingMode ? 'choice choice--on' : 'choice'}
                aria-pressed={m.id === settings.thinkingMode}
                title={translate(m.descKey)}
                onClick={() => settings.setThinkingMode(m.id)}
              >
                <span aria-hidden="true">{m.icon}</span> {translate(m.labelKey)}
              </button>
            ))}
          </div>
          <h3>
            {translate('csi_thinkingIntensity')}: <span aria-hidden="true">{intensity.icon}</span>{' '}
            {translate(intensity.labelKey)}
          </h3>
          <div className="popover__row">
            <span className="popover__end">{translate('csi_fast')}</span>
            {INTENSITY_TABLE.map((i) => (
              <button
                key={i.level}
                type="button"
                className={i.level === settings.thinkingIntensity ? 'choice choice--on' : 'choice'}
                aria-pressed={i.level === settings.thinkingIntensity}
                aria-label={translate(i.labelKey)}
                title={translate(i.labelKey)}
                onClick={() => settings.setThinkingIntensity(i.level)}
              >
                <span aria-hidden="true">{i.icon}</span>
              </button>
            ))}
            <span className="popover__end">{translate('csi_deep')}</span>
          </div>
          <h3>{translate('csi_approvalMode')}</h3>
          <div className="popover__list">
            {APPROVALS.map(([id, label, desc, colour]) => (
              <button
                key={id}
                type="button"
                className={
                  id === settings.approvalMode ? 'choice choice--on choice--wide' : 'choice choice--wide'
                }
                aria-pressed={id === settings.approvalMode}
                onClick={() => settings.setApprovalMode(id)}
              >
                <span className={`dot dot--${colour}`} aria-hidden="true" />
                <span>
                  {translate(label)}
                  <small className="menu__detail">{translate(desc)}</small>
                </span>
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
