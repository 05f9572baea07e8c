import { Component, type ErrorInfo, type ReactNode } from 'react';
import { translate } from '../i18n';

interface Props {
  children: ReactNode;
  /** Shown above the error's own message; the full-page form falls back to `eb_appErrorFallback`. */
  message?: string;
  /** A change of this value clears a caught error (the current view, for instance). */
  resetKey?: unknown;
  /** The whole page: adds the reload button and fills the window. */
  fullPage?: boolean;
}

interface State {
  error: Error | null;
  resetKey: unknown;
}

export class ErrorBoundary extends Component<Props, State> {
  override state: State = { error: null, resetKey: this.props.resetKey };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (props.resetKey !== state.resetKey) return { resetKey: props.resetKey, error: null };
    return null;
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('[ui] render failure', error, info.componentStack);
  }

  override render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    const { fullPage, message } = this.props;
    return (
      <div className={fullPage ? 'error-screen error-screen--page' : 'error-screen'} role="alert">
        <div className="error-screen__icon" aria-hidden="true">
          ⚠
        </div>
        {fullPage && <h1>{translate('eb_appError')}</h1>}
        <p>{message ?? translate('eb_appErrorFallback')}</p>
        <details className="error-screen__details">
          <summary>{translate('eb_techDetails')}</summary>
          <code>{error.message}</code>
        </details>
        <div className="error-screen__actions">
          <button type="button" className="button" onClick={() => this.setState({ error: null })}>
            {translate('eb_retryBtn')}
          </button>
          {fullPage && (
            <button type="button" className="button button--ghost" onClick={() => window.location.reload()}>
              {translate('eb_reloadBtn')}
            </button>
          )}
        </div>
      </div>
    );
  }
}
