import { useEffect, useRef, useState } from 'react';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { translate } from '../../i18n';
import { useApprovalState, type ApprovalItem } from '../../stores/workstationStore';

// The item waiting for the user's consent, above the input.

const TYPES: Record<string, { icon: string; colour: string; dangerous?: boolean }> = {
  'file-delete': { icon: '🗑', colour: 'red', dangerous: true },
  'file-write': { icon: '✎', colour: 'yellow' },
  'file-read': { icon: '📄', colour: 'blue' },
  network: { icon: '🌐', colour: 'yellow' },
  install: { icon: '⬇', colour: 'blue' },
  'shell-command': { icon: '>_', colour: 'red', dangerous: true },
  'browser-access': { icon: '🧭', colour: 'purple' },
  'system-op': { icon: '⚙', colour: 'red', dangerous: true },
  'code-exec': { icon: '▶', colour: 'accent' },
  'plan-exec': { icon: '☰', colour: 'accent' },
  'chain-exec': { icon: '⛓', colour: 'accent' },
  'will-action': { icon: '✦', colour: 'purple' },
};
const KEY_GRACE_MS = 300;

export const approvalLook = (type: string) => TYPES[type] ?? TYPES['shell-command'];
export const isDangerous = (item: ApprovalItem) => approvalLook(item.type).dangerous === true;

function typing(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.isContentEditable);
}

export function ApprovalPanel() {
  const a = useApprovalState();
  const panel = useRef<HTMLDivElement>(null);
  const rejectButton = useRef<HTMLButtonElement>(null);
  const shownAt = useRef(0);
  const [confirmAll, setConfirmAll] = useState(false);
  const item = a.pendingApproval;

  useEffect(() => {
    if (!item) return;
    shownAt.current = Date.now();
    rejectButton.current?.focus();
    panel.current?.scrollIntoView?.({ block: 'nearest' });
  }, [item]);

  useEffect(() => {
    if (!item) return;
    const onKey = (e: KeyboardEvent) => {
      if (typing(e.target) || Date.now() - shownAt.current < KEY_GRACE_MS) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        void a.rejectAction(item.id);
      } else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
        if (isDangerous(item) || !panel.current?.contains(document.activeElement)) return;
        e.preventDefault();
        void a.approveAction(item.id);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [item, a]);

  if (!item) return null;
  const look = approvalLook(item.type);
  const waiting = a.approvalQueue.length;
  const anyDangerous = isDangerous(item) || a.approvalQueue.some(isDangerous);
  return (
    <div
      ref={panel}
      className="approval"
      role="region"
      aria-label={translate('approve')}
      data-testid="approval-panel"
    >
      <span className={`approval__icon approval__icon--${look.colour}`} aria-hidden="true">
        {look.icon}
      </span>
      <div className="approval__text">
        <div className="approval__description">{item.description}</div>
        {item.detail && <pre className="approval__detail">{item.detail}</pre>}
      </div>
      <div className="approval__actions">
        <button
          ref={rejectButton}
          type="button"
          className="button button--ghost button--small"
          onClick={() => void a.rejectAction(item.id)}
        >
          {translate('reject')}
        </button>
        <button type="button" className="button button--small" onClick={() => void a.approveAction(item.id)}>
          {translate('approve')}
        </button>
        {waiting > 0 && (
          <>
            <span className="approval__more">
              +{waiting} {translate('pending')}
            </span>
            <button
              type="button"
              className="button button--small"
              onClick={() => (anyDangerous ? setConfirmAll(true) : void a.approveAll())}
            >
              {translate('approveAll')}
            </button>
            <button
              type="button"
              className="button button--ghost button--small"
              onClick={() => void a.rejectAll()}
            >
              {translate('rejectAll')}
            </button>
          </>
        )}
      </div>
      {confirmAll && (
        <ConfirmDialog
          title={translate('approveAll')}
          danger
          onCancel={() => setConfirmAll(false)}
          onConfirm={() => {
            setConfirmAll(false);
            void a.approveAll();
          }}
        >
          {translate('confirmBulkApprove')}
        </ConfirmDialog>
      )}
    </div>
  );
}
