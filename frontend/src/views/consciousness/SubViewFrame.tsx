import type { ReactNode } from 'react';
import { translate, type TranslationKey } from '../../i18n';

/** A sub-view's frame: title and refresh, then a skeleton, the error panel or the content. */
export function SubViewFrame({
  title,
  refreshKey,
  retryKey,
  loading,
  error,
  hasData,
  onReload,
  testId,
  children,
}: {
  title: string;
  refreshKey: TranslationKey;
  retryKey: TranslationKey;
  loading: boolean;
  error: string | null;
  hasData: boolean;
  onReload: () => void;
  testId: string;
  children: ReactNode;
}) {
  let body: ReactNode = children;
  if (!hasData && loading) {
    body = (
      <div className="cs-placeholders" aria-busy="true" data-testid="subview-skeleton">
        <span className="cs-pulse cs-pulse--tall" />
        <span className="cs-pulse" />
        <span className="cs-pulse" />
      </div>
    );
  } else if (!hasData && error) {
    body = (
      <div className="cs-failed" role="alert">
        <span className="cs-failed__icon" aria-hidden="true">
          ⚠
        </span>
        <p>{error}</p>
        <button type="button" className="button" onClick={onReload}>
          {translate(retryKey)}
        </button>
      </div>
    );
  }
  return (
    <section className="cs-subview" data-testid={testId}>
      <header className="cs-header">
        <h3 className="cs-subview__title">{title}</h3>
        <button type="button" className="button button--ghost button--small" onClick={onReload}>
          {translate(refreshKey)}
        </button>
      </header>
      {body}
    </section>
  );
}
