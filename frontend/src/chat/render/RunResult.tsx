import { translate } from '../../i18n';
import type { CodeRunResult } from './codeRunner';

export type RunState = { running: true } | { running: false; result: CodeRunResult; durationMs: number };

/** The outcome of running a code block, shown under it. */
export function RunResult({ state }: { state: RunState }) {
  if (state.running) return <div className="code-run-status">{translate('running')}</div>;
  const { result } = state;
  const exitCode = typeof result.exit_code === 'number' ? result.exit_code : -1;
  const stderr = result.stderr || result.error || '';
  const duration = typeof result.duration_ms === 'number' ? result.duration_ms : state.durationMs;
  return (
    <div className="code-run-output">
      {result.stdout ? <pre className="code-run-stdout">{result.stdout}</pre> : null}
      {stderr ? <pre className="code-run-stderr">{stderr}</pre> : null}
      <div className="code-run-meta">
        <span className={exitCode === 0 ? 'code-run-ok' : 'code-run-fail'}>{exitCode === 0 ? '✓' : '✗'}</span>{' '}
        <span>
          {translate('exitCode')} {exitCode}
        </span>{' '}
        <span>{Math.round(duration)} ms</span>
      </div>
    </div>
  );
}
