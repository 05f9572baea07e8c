import { diffLines } from 'diff';

// Diff blocks: the old and new texts are rebuilt from a unified diff and
// compared line by line with jsdiff (Myers, O(N·D)), within a size cap.

/** Above these sizes the block is shown as its text, without a line comparison. */
export const DIFF_MAX_LINES = 4_000;
export const DIFF_MAX_EDIT = 2_000;

export interface DiffSides {
  oldText: string;
  newText: string;
}

/** Splits a unified diff into the old and new texts. */
export function parseUnifiedDiff(text: string): DiffSides {
  const oldLines: string[] = [];
  const newLines: string[] = [];
  for (const line of text.replace(/\r\n/g, '\n').split('\n')) {
    if (line.startsWith('---') || line.startsWith('+++') || line.startsWith('@@')) continue;
    if (line.startsWith('-')) oldLines.push(line.slice(1));
    else if (line.startsWith('+')) newLines.push(line.slice(1));
    else {
      const common = line.startsWith(' ') ? line.slice(1) : line;
      oldLines.push(common);
      newLines.push(common);
    }
  }
  // A trailing newline of the block leaves an empty last line on both sides.
  while (oldLines.length && newLines.length && oldLines.at(-1) === '' && newLines.at(-1) === '') {
    oldLines.pop();
    newLines.pop();
  }
  return { oldText: oldLines.join('\n'), newText: newLines.join('\n') };
}

export type RowKind = 'same' | 'added' | 'removed' | 'empty';

export interface UnifiedRow {
  kind: Exclude<RowKind, 'empty'>;
  oldNumber: number | null;
  newNumber: number | null;
  text: string;
}

export interface SideRow {
  kind: RowKind;
  number: number | null;
  text: string;
}

export interface DiffModel {
  added: number;
  removed: number;
  unified: UnifiedRow[];
  left: SideRow[];
  right: SideRow[];
}

function splitLines(value: string): string[] {
  const lines = value.split('\n');
  if (lines.at(-1) === '') lines.pop();
  return lines;
}

/** The line diff of two texts, or null when they are too large to compare. */
export function buildDiff(oldText: string, newText: string): DiffModel | null {
  const lineCount = (t: string) => (t ? t.split('\n').length : 0);
  if (lineCount(oldText) + lineCount(newText) > DIFF_MAX_LINES) return null;
  const withNewline = (t: string) => (t && !t.endsWith('\n') ? `${t}\n` : t);
  const changes = diffLines(withNewline(oldText), withNewline(newText), { maxEditLength: DIFF_MAX_EDIT });
  if (!changes) return null;

  const model: DiffModel = { added: 0, removed: 0, unified: [], left: [], right: [] };
  let oldNumber = 1;
  let newNumber = 1;
  const pad = () => {
    while (model.left.length < model.right.length) model.left.push({ kind: 'empty', number: null, text: '' });
    while (model.right.length < model.left.length)
      model.right.push({ kind: 'empty', number: null, text: '' });
  };
  for (const change of changes) {
    const lines = splitLines(change.value);
    if (change.added) {
      model.added += lines.length;
      for (const text of lines) {
        model.unified.push({ kind: 'added', oldNumber: null, newNumber, text });
        model.right.push({ kind: 'added', number: newNumber, text });
        newNumber += 1;
      }
    } else if (change.removed) {
      model.removed += lines.length;
      for (const text of lines) {
        model.unified.push({ kind: 'removed', oldNumber, newNumber: null, text });
        model.left.push({ kind: 'removed', number: oldNumber, text });
        oldNumber += 1;
      }
    } else {
      // Both sides line up again before every unchanged run.
      pad();
      for (const text of lines) {
        model.unified.push({ kind: 'same', oldNumber, newNumber, text });
        model.left.push({ kind: 'same', number: oldNumber, text });
        model.right.push({ kind: 'same', number: newNumber, text });
        oldNumber += 1;
        newNumber += 1;
      }
    }
  }
  pad();
  return model;
}
