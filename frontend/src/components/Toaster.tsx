import { translate } from '../i18n';
import { useLanguage } from '../i18n/useTranslation';
import { useToastStore, VISIBLE_TOASTS } from '../stores/toastStore';
import './Toaster.css';

export function Toaster() {
  useLanguage();
  const items = useToastStore((s) => s.items);
  const overflow = useToastStore((s) => s.overflow);
  const dismiss = useToastStore((s) => s.dismiss);
  const visible = items.slice(-VISIBLE_TOASTS);
  return (
    <div className="toaster" role="status" aria-live="polite" data-testid="toaster">
      {overflow > 0 && (
        <div className="toaster__overflow">
          +{overflow} {translate('notifications')}
        </div>
      )}
      {visible.map((item) => (
        <div key={item.id} className={`toast toast--${item.type}`} data-testid="toast">
          <span className="toast__message">{item.message}</span>
          {item.action && (
            <button
              type="button"
              className="toast__action"
              onClick={() => {
                item.action?.onClick();
                dismiss(item.id);
              }}
            >
              {item.action.label}
            </button>
          )}
          <button
            type="button"
            className="toast__close"
            aria-label={translate('dismiss')}
            onClick={() => dismiss(item.id)}
          >
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
