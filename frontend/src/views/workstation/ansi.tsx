import Anser from 'anser';
import type { ReactNode } from 'react';

// Program output with ANSI colour codes: the 8 normal and 8 bright foreground
// colours and bold become styled spans; every other code is dropped. The text
// is rendered as text, never as HTML.

const COLOURS = new Set(['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white']);

function colourClass(fg: string): string {
  const name = fg.replace(/^ansi-/, '');
  const bright = name.startsWith('bright-');
  const base = bright ? name.slice(7) : name;
  if (!COLOURS.has(base)) return '';
  return bright ? `ansi-fg-bright-${base}` : `ansi-fg-${base}`;
}

export function renderAnsi(text: string): ReactNode[] {
  if (!text.includes('\u001b')) return [text];
  return Anser.ansiToJson(text, { json: true, use_classes: true, remove_empty: true }).map((part, index) => {
    const classes = [
      part.fg ? colourClass(part.fg) : '',
      part.decorations.includes('bold') ? 'ansi-bold' : '',
    ]
      .filter(Boolean)
      .join(' ');
    return classes ? (
      <span key={index} className={classes}>
        {part.content}
      </span>
    ) : (
      part.content
    );
  });
}
