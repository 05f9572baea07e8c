import type { ReactNode } from 'react';
import { translate, type TranslationKey } from '../i18n';
import { useLanguage } from '../i18n/useTranslation';
import './ViewPlaceholder.css';

/** The empty state of a view whose content is not built yet: its name and a short notice. */
export function ViewPlaceholder({ titleKey, icon }: { titleKey: TranslationKey; icon?: ReactNode }) {
  useLanguage();
  return (
    <section
      className="view-placeholder"
      aria-labelledby="view-placeholder-title"
      data-testid="view-placeholder"
    >
      {icon && (
        <div className="view-placeholder__icon" aria-hidden="true">
          {icon}
        </div>
      )}
      <h2 id="view-placeholder-title">{translate(titleKey)}</h2>
      <p>{translate('comingSoon')}</p>
    </section>
  );
}
