import { useEffect, useMemo, useRef, useState } from 'react';
import { useNow } from '../../components/useNow';
import { translate, translateFormat } from '../../i18n';
import type { TerminalEntry } from '../../stores/workstationStore';
import { useTerminalPanelState } from '../../stores/workstation/hooks';
import { renderAnsi } from './ansi';
import { CurrentRepoLine } from './CurrentRepoLine';

// The terminal: code runs in the backend's sandbox and their output.

const DEFAULT_LANGUAGES = ['python', 'javascript', 'bash'];
const CLEAR_CONFIRM_MS = 2000;
const ESC = String.fromCharCode(27);
const ANSI_CODES = new RegExp(`${ESC}\\[[0-9;]*m`, 'g');

export function exportLog(entries: TerminalEntry[]): string {
  return entries
    .map((e) => {
      const lines = [`[${e.language}] $ ${e.code}`];
      if (e.result) {
        if (e.result.stdout) lines.push(e.result.stdout);
        if (e.result.stderr) lines.push(`[stderr] ${e.result.stderr}`);
        lines.push(`exit ${e.result.exit_code} (${e.result.duration_ms}ms)`);
      }
      return lines.join('\n');
    })
    .join('\n---\n');
}

function download(name: string, text: string) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.click();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

function Entry({ entry }: { entry: TerminalEntry }) {
  const now = useNow(entry.isRunning, 100);
  const r = entry.result;
  return (
    <div className="ws-term__entry" data-testid="terminal-entry">
      <div className="ws-term__command">
        <span className="ws-term__lang">[{entry.language}]</span> $ {entry.code}
      </div>
      {entry.isRunning && (
        <div className="ws-term__running">
          {translate('tp_running')} {((now - entry.timestamp) / 1000).toFixed(1)}s
        </div>
      )}
      {r && (
        <>
          {r.stdout && <pre className="ws-term__out">{renderAnsi(r.stdout)}</pre>}
          {r.stderr && <pre className="ws-term__err">{renderAnsi(r.stderr)}</pre>}
          <div className="ws-term__status">
            <span className={r.exit_code === 0 ? 'ws-term__exit ws-term__exit--ok' : 'ws-term__exit'}>
              exit {r.exit_code}
            </span>{' '}
            ({r.duration_ms}ms)
            {r.timed_out && (
              <span className="ws-term__timeout" data-testid="terminal-timed-out">
                {' '}
                {translate('tp_timedOut')}
              </span>
            )}
          </div>
        </>
      )}
    </div>
  );
}

export function TerminalPanel({ languages }: { languages: string[] | null }) {
  const t = useTerminalPanelState();
  const [code, setCode] = useState('');
  const [timeout, setTimeoutSeconds] = useState(30);
  const [filter, setFilter] = useState('');
  const [clearArmed, setClearArmed] = useState(false);
  const input = useRef<HTMLTextAreaElement>(null);
  const bottom = useRef<HTMLDivElement>(null);
  const options = languages?.length ? languages : DEFAULT_LANGUAGES;
  const running = t.terminalEntries.some((e) => e.isRunning);

  useEffect(() => {
    if (!clearArmed) return;
    const timer = setTimeout(() => setClearArmed(false), CLEAR_CONFIRM_MS);
    return () => clearTimeout(timer);
  }, [clearArmed]);

  useEffect(() => {
    bottom.current?.scrollIntoView?.({ block: 'end' });
  }, [t.terminalEntries]);

  const shown = useMemo(() => {
    const needle = filter.trim().toLowerCase();
    if (!needle) return t.terminalEntries;
    return t.terminalEntries.filter((e) =>
      [e.code, e.result?.stdout ?? '', e.result?.stderr ?? ''].some((s) =>
        s.replace(ANSI_CODES, '').toLowerCase().includes(needle),
      ),
    );
  }, [filter, t.terminalEntries]);

  const run = () => {
    const text = code.trim();
    if (!text || running) return;
    t.pushHistory(code);
    setCode('');
    void t.executeCode(t.terminalLanguage, code, timeout);
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    const field = e.currentTarget;
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      run();
    } else if (e.key === 'Tab' && !e.shiftKey) {
      e.preventDefault();
      const { selectionStart: s, selectionEnd: end } = field;
      const next = `${code.slice(0, s)}  ${code.slice(end)}`;
      setCode(next);
      requestAnimationFrame(() => field.setSelectionRange(s + 2, s + 2));
    } else if (e.key === 'ArrowUp' && !code.slice(0, field.selectionStart).includes('\n')) {
      const entry = t.navigateHistory('up');
      if (entry !== null) {
        e.preventDefault();
        setCode(entry);
      }
    } else if (e.key === 'ArrowDown' && !code.slice(field.selectionEnd).includes('\n')) {
      e.preventDefault();
      setCode(t.navigateHistory('down') ?? '');
    }
  };

  const total = t.terminalEntries.length;
  return (
    <section className="ws-term" aria-label={translate('wsTerminal')} data-testid="terminal-panel">
      <CurrentRepoLine />
      <div className="ws-term__bar">
        <label>
          <span className="ws-visually-hidden">{translate('tp_langLabel')}</span>
          <select
            value={t.terminalLanguage}
            onChange={(e) => t.setTerminalLanguage(e.target.value)}
            data-testid="terminal-language"
          >
            {options.map((l) => (
              <option key={l} value={l}>
                {l}
              </option>
            ))}
          </select>
        </label>
        <label className="ws-term__timeout-field">
          {translate('tp_timeoutLabel')}
          <input
            type="number"
            min={1}
            max={120}
            value={timeout}
            data-testid="terminal-timeout"
            onChange={(e) => setTimeoutSeconds(Math.max(1, Math.min(120, Number(e.target.value) || 1)))}
          />
        </label>
        <input
          type="search"
          className="ws-term__search"
          placeholder={translate('tp_searchOutput')}
          aria-label={translate('tp_searchOutput')}
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
        />
        {filter.trim() && (
          <span className="ws-muted">
            {shown.length}/{total}
          </span>
        )}
        <button
          type="button"
          className="button button--ghost button--small"
          onClick={() => {
            const d = new Date();
            const day = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
            download(`terminal-${day}.txt`, exportLog(t.terminalEntries));
          }}
          disabled={!total}
        >
          {translate('tp_export')}
        </button>
        <button
          type="button"
          className={clearArmed ? 'button button--small ws-danger' : 'button button--ghost button--small'}
          title={translate(clearArmed ? 'tp_clickConfirmClear' : 'tp_clearTerminalDouble')}
          data-testid="terminal-clear"
          onClick={() => {
            if (clearArmed) {
              t.clearTerminal();
              setClearArmed(false);
            } else setClearArmed(true);
          }}
        >
          {translate('wsClearTerminal')}
        </button>
      </div>
      <div className="ws-term__log" data-testid="terminal-log" aria-live="polite">
        {total === 0 && <div className="ws-muted">{translate('wsNoOutput')}</div>}
        {total > 0 && shown.length === 0 && <div className="ws-muted">{translate('noResults')}</div>}
        {shown.map((entry) => (
          <Entry key={entry.id} entry={entry} />
        ))}
        <div ref={bottom} />
      </div>
      <div className="ws-term__input">
        <textarea
          ref={input}
          value={code}
          rows={1}
          spellCheck={false}
          aria-label={translateFormat('tp_langLabel', {}) + ': ' + t.terminalLanguage}
          placeholder="Ctrl+Enter"
          data-testid="terminal-input"
          onChange={(e) => {
            setCode(e.target.value);
            t.resetHistoryIndex();
          }}
          onKeyDown={onKeyDown}
        />
        <button
          type="button"
          className="button button--small"
          onClick={run}
          disabled={running || !code.trim()}
          data-testid="terminal-run"
        >
          {translate('wsExecute')}
        </button>
      </div>
    </section>
  );
}
