import { useMemo, useState } from 'react';
import { escapeHtml } from './escape';
import { buildDiff, parseUnifiedDiff, type SideRow, type UnifiedRow } from './diff';
import { detectLanguage, highlightCode, isHighlighterReady, knowsLanguage } from './highlighter';

export type DiffMode = 'unified' | 'side-by-side';

interface DiffViewProps {
  oldText: string;
  newText: string;
  language?: string;
  mode?: DiffMode;
  fileName?: string;
  /** Shown as it is when the texts are too large to compare. */
  rawText?: string;
}

/** Highlights one line; the language is detected once for the whole diff when not named. */
function lineHighlighter(language: string, sample: string): (line: string) => string {
  if (!isHighlighterReady()) return escapeHtml;
  const chosen = knowsLanguage(language) ? language : detectLanguage(sample);
  return (line) => (chosen ? highlightCode(line, chosen, false) : escapeHtml(line));
}

const MARK: Record<string, string> = { added: '+', removed: '-', same: ' ', empty: ' ' };

function Line({ html }: { html: string }) {
  // Highlighter output of escaped text (or the escaped text itself).
  return <code dangerouslySetInnerHTML={{ __html: html || ' ' }} />;
}

function UnifiedTable({ rows, highlight }: { rows: UnifiedRow[]; highlight: (line: string) => string }) {
  return (
    <table className="diff-table diff-unified">
      <tbody>
        {rows.map((row, index) => (
          <tr key={index} className={`diff-row diff-${row.kind}`}>
            <td className="diff-num">{row.oldNumber ?? ''}</td>
            <td className="diff-num">{row.newNumber ?? ''}</td>
            <td className="diff-mark">{MARK[row.kind]}</td>
            <td className="diff-text">
              <Line html={highlight(row.text)} />
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function SideTable({ rows, highlight }: { rows: SideRow[]; highlight: (line: string) => string }) {
  return (
    <table className="diff-table diff-side">
      <tbody>
        {rows.map((row, index) => (
          <tr key={index} className={`diff-row diff-${row.kind}`}>
            <td className="diff-num">{row.number ?? ''}</td>
            <td className="diff-text">
              <Line html={row.kind === 'empty' ? '' : highlight(row.text)} />
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

/** Old and new text compared line by line, unified or side by side. */
export function DiffView({
  oldText,
  newText,
  language = '',
  mode = 'unified',
  fileName,
  rawText,
}: DiffViewProps) {
  const [view, setView] = useState<DiffMode>(mode);
  const model = useMemo(() => buildDiff(oldText, newText), [oldText, newText]);
  const highlight = useMemo(() => lineHighlighter(language, newText), [language, newText]);

  return (
    <div className="diff-view">
      <div className="diff-header">
        {fileName ? <span className="diff-file">{fileName}</span> : null}
        {model ? (
          <span className="diff-stats">
            <span className="diff-count-added">+{model.added}</span>{' '}
            <span className="diff-count-removed">-{model.removed}</span>
          </span>
        ) : null}
        <span className="diff-modes">
          <button
            type="button"
            className={view === 'unified' ? 'active' : ''}
            aria-pressed={view === 'unified'}
            onClick={() => setView('unified')}
          >
            Unified
          </button>
          <button
            type="button"
            className={view === 'side-by-side' ? 'active' : ''}
            aria-pressed={view === 'side-by-side'}
            onClick={() => setView('side-by-side')}
          >
            Split
          </button>
        </span>
      </div>
      {!model ? (
        // Too large to compare line by line: the text as it is.
        <pre className="diff-plain">{rawText ?? `${oldText}\n${newText}`}</pre>
      ) : view === 'unified' ? (
        <UnifiedTable rows={model.unified} highlight={highlight} />
      ) : (
        <div className="diff-split">
          <SideTable rows={model.left} highlight={highlight} />
          <SideTable rows={model.right} highlight={highlight} />
        </div>
      )}
    </div>
  );
}

/** A fenced `diff` block of an answer. */
export function DiffBlockView({ text }: { text: string }) {
  const { oldText, newText } = useMemo(() => parseUnifiedDiff(text), [text]);
  return <DiffView oldText={oldText} newText={newText} rawText={text} />;
}
