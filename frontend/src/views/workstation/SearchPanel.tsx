import { useMemo, useRef, useState, type ReactNode } from 'react';
import { translate, translateFormat } from '../../i18n';
import type { SearchResult } from '../../api/workstation';
import { useSearchState } from '../../stores/workstation/hooks';
import { withinRoot } from '../../stores/workstation/paths';
import { useWorkstationStore } from '../../stores/workstationStore';

// Global content search over every authorised folder.

const SCROLL_DELAY_MS = 100;

/** The line with its matches marked; an invalid regular expression shows plain text. */
export function highlight(text: string, query: string, regex: boolean, caseSensitive: boolean): ReactNode[] {
  if (!query) return [text];
  let pattern: RegExp;
  try {
    const source = regex ? query : query.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
    pattern = new RegExp(source, caseSensitive ? 'g' : 'gi');
  } catch {
    return [text];
  }
  const out: ReactNode[] = [];
  let last = 0;
  for (const match of text.matchAll(pattern)) {
    if (!match[0]) break;
    const at = match.index ?? 0;
    if (at > last) out.push(text.slice(last, at));
    out.push(<mark key={at}>{match[0]}</mark>);
    last = at + match[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}

export function relativeTo(path: string, roots: string[]): string {
  const root = roots.find((r) => withinRoot(path, r));
  if (!root) return path;
  return path.slice(root.replace(/[\\/]+$/, '').length + 1) || path;
}

export function SearchPanel() {
  const s = useSearchState();
  const roots = useWorkstationStore((st) => st.rootPaths);
  const [query, setQuery] = useState(s.searchQuery);
  const [folded, setFolded] = useState<Set<string>>(new Set());
  const [showHistory, setShowHistory] = useState(false);
  const [cursor, setCursor] = useState(-1);
  const list = useRef<HTMLDivElement>(null);

  const groups = useMemo(() => {
    const byFile = new Map<string, SearchResult[]>();
    for (const r of s.searchResults) byFile.set(r.file, [...(byFile.get(r.file) ?? []), r]);
    return [...byFile.entries()];
  }, [s.searchResults]);

  const open = (r: SearchResult) => {
    const store = useWorkstationStore.getState();
    void store.openFile(r.file).then(() => {
      if (store.layoutMode === 'conversation') store.setOutputPanelTab('code');
      setTimeout(() => useWorkstationStore.getState().setPendingScrollToLine(r.line), SCROLL_DELAY_MS);
    });
  };

  const run = () => {
    setShowHistory(false);
    setCursor(-1);
    void s.executeSearch(query);
  };

  return (
    <section className="search-panel" aria-label={translate('sp_globalSearch')} data-testid="search-panel">
      <form
        className="search-panel__form"
        onSubmit={(e) => {
          e.preventDefault();
          run();
        }}
      >
        <div className="search-panel__query">
          <input
            type="search"
            value={query}
            placeholder={translate('sp_searchPlaceholder')}
            aria-label={translate('sp_searchPlaceholder')}
            data-testid="search-input"
            onChange={(e) => setQuery(e.target.value)}
            onFocus={() => setShowHistory(true)}
            onBlur={() => setTimeout(() => setShowHistory(false), 150)}
          />
          {showHistory && s.searchHistory.length > 0 && (
            <ul className="search-panel__history">
              {s.searchHistory.slice(0, 5).map((h) => (
                <li key={h}>
                  <button
                    type="button"
                    onMouseDown={(e) => e.preventDefault()}
                    onClick={() => {
                      setQuery(h);
                      setShowHistory(false);
                      void s.executeSearch(h);
                    }}
                  >
                    {h}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        <label className="search-panel__toggle" title={translate('sp_caseSensitive')}>
          <input
            type="checkbox"
            checked={s.searchCaseSensitive}
            onChange={(e) => s.setSearchCaseSensitive(e.target.checked)}
          />
          Aa<span className="ws-visually-hidden">{translate('sp_caseSensitive')}</span>
        </label>
        <label className="search-panel__toggle" title={translate('sp_regex')}>
          <input
            type="checkbox"
            checked={s.searchRegex}
            data-testid="search-regex"
            onChange={(e) => s.setSearchRegex(e.target.checked)}
          />
          .*<span className="ws-visually-hidden">{translate('sp_regex')}</span>
        </label>
        <input
          className="search-panel__pattern"
          value={s.searchFilePattern}
          placeholder={translate('sp_filePatternHint')}
          aria-label={translate('sp_filePatternHint')}
          onChange={(e) => s.setSearchFilePattern(e.target.value)}
        />
        <button
          type="submit"
          className="button button--small"
          disabled={s.searchLoading}
          data-testid="search-run"
        >
          {translate('sp_execute')}
        </button>
      </form>
      {s.searchLoading && <div className="ws-muted">{translate('sp_searching')}</div>}
      {!s.searchLoading && !s.searchQuery && (
        <div className="ws-empty">
          <strong>{translate('sp_globalSearch')}</strong>
          <p>{translate('sp_searchHint')}</p>
        </div>
      )}
      {!s.searchLoading && s.searchQuery && s.searchResults.length === 0 && (
        <div className="ws-empty">{translate('sp_noResults')}</div>
      )}
      {s.searchResults.length > 0 && (
        <div className="search-panel__summary" data-testid="search-summary">
          {translateFormat('sp_resultCount', { count: s.searchResults.length, fileCount: groups.length })} ·{' '}
          {s.searchDurationMs} ms
          {s.searchTruncated && <span className="ws-warn"> · {translate('sp_truncated')}</span>}
        </div>
      )}
      <div
        ref={list}
        className="search-panel__results"
        tabIndex={s.searchResults.length ? 0 : -1}
        role="listbox"
        aria-label={translate('sp_globalSearch')}
        aria-activedescendant={cursor >= 0 ? `sr-${cursor}` : undefined}
        onKeyDown={(e) => {
          const n = s.searchResults.length;
          if (!n) return;
          if (e.key === 'ArrowDown') setCursor((c) => Math.min(n - 1, c + 1));
          else if (e.key === 'ArrowUp') setCursor((c) => Math.max(0, c - 1));
          else if (e.key === 'Enter' && cursor >= 0) open(s.searchResults[cursor]);
          else return;
          e.preventDefault();
        }}
      >
        {groups.map(([file, results]) => (
          <div key={file} className="search-group" role="group" aria-label={relativeTo(file, roots)}>
            <button
              type="button"
              className="search-group__head"
              aria-expanded={!folded.has(file)}
              onClick={() =>
                setFolded((prev) => {
                  const next = new Set(prev);
                  if (next.has(file)) next.delete(file);
                  else next.add(file);
                  return next;
                })
              }
            >
              {folded.has(file) ? '▸' : '▾'} {relativeTo(file, roots)} ({results.length})
            </button>
            {!folded.has(file) &&
              results.map((r) => {
                const index = s.searchResults.indexOf(r);
                return (
                  <div
                    key={`${r.file}:${r.line}`}
                    id={`sr-${index}`}
                    role="option"
                    aria-selected={index === cursor}
                    className={index === cursor ? 'search-hit search-hit--on' : 'search-hit'}
                    data-testid="search-hit"
                    onClick={() => {
                      setCursor(index);
                      open(r);
                    }}
                  >
                    <span className="search-hit__line">{r.line}</span>
                    <span className="search-hit__text">
                      {highlight(r.content, s.searchQuery, s.searchRegex, s.searchCaseSensitive)}
                    </span>
                  </div>
                );
              })}
          </div>
        ))}
      </div>
    </section>
  );
}
