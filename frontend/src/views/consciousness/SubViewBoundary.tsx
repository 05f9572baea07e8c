import {
  Component,
  Suspense,
  lazy,
  useState,
  type ComponentType,
  type ErrorInfo,
  type LazyExoticComponent,
  type ReactNode,
} from 'react';
import { translate } from '../../i18n';

interface BoundaryProps {
  children: ReactNode;
  onRetry: () => void;
}

class Boundary extends Component<BoundaryProps, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('[consciousness] sub-view failed', error, info.componentStack);
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="cs-failed" role="alert" data-testid="subview-failed">
        <span className="cs-failed__icon" aria-hidden="true">
          ⚠
        </span>
        <p>{translate('loadSubViewFailed')}</p>
        <button
          type="button"
          className="button"
          onClick={() => {
            this.setState({ failed: false });
            this.props.onRetry();
          }}
        >
          {translate('retry')}
        </button>
      </div>
    );
  }
}

type Loader = () => Promise<ComponentType>;

function lazyOf(load: Loader): LazyExoticComponent<ComponentType> {
  return lazy(() => load().then((c) => ({ default: c })));
}

/**
 * A sub-view loaded on demand, under a spinner while its code arrives and
 * inside a boundary: a failure to load or to render shows the retry panel,
 * and Retry loads and mounts it afresh.
 */
export function LazySubView({ load }: { load: Loader }) {
  const [attempt, setAttempt] = useState(0);
  const [{ View }, setView] = useState(() => ({ View: lazyOf(load) }));
  const retry = () => {
    setView({ View: lazyOf(load) });
    setAttempt((a) => a + 1);
  };
  return (
    <Boundary key={attempt} onRetry={retry}>
      <Suspense
        fallback={<div className="cs-spinner" role="progressbar" aria-label={translate('loading')} />}
      >
        <View />
      </Suspense>
    </Boundary>
  );
}
