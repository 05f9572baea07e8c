import { Lexer } from 'marked';

// While an answer streams, the text before its last top-level block no longer
// changes how it renders, so those blocks are rendered once and kept; only
// the last, growing block is parsed again. A boundary is only placed where
// splitting cannot change the result: after a blank line, outside fenced code,
// before a line that cannot continue a list, quote or indented block, and
// where no raw HTML is left open that the page's HTML parser would carry into
// later blocks. Link reference definitions reach every block: each block is
// rendered with the definitions known so far, and a new definition renders
// again only the finished blocks that name it.

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;
const LIST_MARKER = /^(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
const DEFINITION = /^ {0,3}\[((?:[^\]\\]|\\.){1,999})\]:/;
/** A title continuing a definition on the next line. */
const DEFINITION_TITLE = /^[ \t]*["'(]/;

/** Inline elements that the HTML parser opens again in the next paragraph when left open. */
const FORMATTING = new Set([
  'a',
  'b',
  'big',
  'code',
  'em',
  'font',
  'i',
  'nobr',
  's',
  'small',
  'strike',
  'strong',
  'tt',
  'u',
]);
const VOID = new Set([
  'area',
  'base',
  'br',
  'col',
  'embed',
  'hr',
  'img',
  'input',
  'link',
  'meta',
  'param',
  'source',
  'track',
  'wbr',
]);
/** Names that start an HTML block which only a blank line ends (and may interrupt a paragraph). */
const HTML_BLOCK_NAMES =
  /^(?:address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|fieldset|figcaption|figure|footer|form|frame|frameset|h[1-6]|head|header|hr|html|iframe|legend|li|link|main|menu|menuitem|nav|noframes|ol|optgroup|option|p|param|search|section|summary|table|tbody|td|tfoot|th|thead|title|tr|track|ul)$/i;
const RAW_BLOCK = /^ {0,3}<(pre|script|style|textarea)(?:[\s>]|$)/i;
const TAG_ALONE =
  /^ {0,3}(?:<[A-Za-z][\w-]*(?:\s+[^\s"'>/=]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'=<>`]+))?)*\s*\/?>|<\/[A-Za-z][\w-]*\s*>)\s*$/;
/** A complete start or end tag; attribute values may hold `>`. */
const TAG =
  /<(\/?)([A-Za-z][\w-]*)((?:\s+[^\s"'>/=]+(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'=<>`]+))?)*)\s*(\/?)>/g;
const CODE_SPAN = /(`+)[\s\S]*?\1/g;

interface Definition {
  label: string;
  text: string;
}

/** Whether the parser itself takes `text` for one definition (a destination, a well-formed title). */
function isDefinition(text: string): boolean {
  const tokens = Lexer.lex(text, { gfm: true, breaks: true });
  return tokens.length > 0 && tokens.every((token) => token.type === 'space' || token.type === 'def');
}

function normalLabel(label: string): string {
  return label.trim().replace(/\s+/g, ' ').toLowerCase();
}

export class StreamBlocks {
  private text = '';
  private scanned = 0;
  private fence: { char: string; length: number } | null = null;
  private previousBlank = true;
  private paragraph = false;
  /** Raw HTML left open: counts of open elements, a comment, an HTML block. */
  private open = new Map<string, number>();
  private comment = false;
  private htmlBlock = false;
  private rawBlock: RegExp | null = null;
  /** Markup the line scan cannot follow (a tag left unfinished): splitting stops for good. */
  private lost = false;
  private definitions: Definition[] = [];
  private lastDefinition: Definition | null = null;
  /** The definitions in the current prefix, by label. */
  private shown = new Map<string, string>();
  /** The definitions known so far, put before each block that is rendered. */
  private suffix = '';
  /** Start offsets of the blocks; the first is always 0. */
  private starts: number[] = [0];
  /** Where code without a language begins (a bare fence, an indented line after a blank one). */
  private unnamedCode: number[] = [];

  /** Takes the whole text so far; answers whether earlier blocks stayed as they were. */
  update(text: string): boolean {
    let kept = true;
    if (!text.startsWith(this.text)) {
      this.reset();
      kept = false;
    }
    this.text = text;
    this.scan();
    // The incomplete last line may already be read as a definition or as its title.
    const known = new Map(this.definitions.map((d) => [d.label, d.text]));
    const partial = this.fence ? '' : text.slice(this.scanned).replace(/\r$/, '');
    if (partial && this.lastDefinition && DEFINITION_TITLE.test(partial)) {
      const titled = `${this.lastDefinition.text}\n${partial}`;
      if (isDefinition(titled)) known.set(this.lastDefinition.label, titled);
    } else if (partial && !this.paragraph) {
      const definition = this.definitionOf(partial);
      if (definition && !known.has(definition.label)) known.set(definition.label, definition.text);
    }
    const changed = [...known]
      .filter(([label, value]) => this.shown.get(label) !== value)
      .map(([label]) => label);
    if (changed.length || known.size !== this.shown.size) {
      if (this.finishedNamesAny([...changed, ...[...this.shown.keys()].filter((l) => !known.has(l))])) {
        kept = false;
      }
      this.shown = known;
      // Before the block, not after it: a block may end inside a fence that is still open.
      this.suffix = known.size ? `${[...known.values()].join('\n')}\n\n` : '';
    }
    return kept;
  }

  reset(): void {
    this.text = '';
    this.scanned = 0;
    this.fence = null;
    this.previousBlank = true;
    this.paragraph = false;
    this.open = new Map();
    this.comment = false;
    this.htmlBlock = false;
    this.rawBlock = null;
    this.lost = false;
    this.definitions = [];
    this.lastDefinition = null;
    this.shown = new Map();
    this.suffix = '';
    this.starts = [0];
    this.unnamedCode = [];
  }

  /**
   * Whether block `index` holds code without a language, whose finished
   * rendering (with language detection) differs from the streamed one.
   */
  hasUnnamedCode(index: number): boolean {
    const from = this.starts[index];
    const to = this.starts[index + 1] ?? this.text.length;
    return this.unnamedCode.some((at) => at >= from && at < to);
  }

  /** The finished blocks: none of them changes as more text arrives. */
  finishedBlocks(): string[] {
    const blocks: string[] = [];
    for (let i = 0; i + 1 < this.starts.length; i += 1) {
      blocks.push(this.text.slice(this.starts[i], this.starts[i + 1]));
    }
    return blocks;
  }

  finishedCount(): number {
    return this.starts.length - 1;
  }

  /** What to render for block `index`: its text with the definitions known so far. */
  block(index: number): string {
    return this.suffix + this.text.slice(this.starts[index], this.starts[index + 1] ?? this.text.length);
  }

  /** What to render for the last block, still growing. */
  tail(): string {
    return this.suffix + this.text.slice(this.starts[this.starts.length - 1]);
  }

  private defined(label: string): boolean {
    return this.definitions.some((d) => d.label === label);
  }

  private definitionOf(line: string): Definition | null {
    const match = DEFINITION.exec(line);
    if (!match) return null;
    const text = line.replace(/\r$/, '');
    return isDefinition(text) ? { label: normalLabel(match[1]), text } : null;
  }

  /** Whether a finished block names one of these labels (`[label]`, any case). */
  private finishedNamesAny(labels: string[]): boolean {
    if (this.starts.length < 2 || !labels.length) return false;
    const finished = this.text
      .slice(0, this.starts[this.starts.length - 1])
      .toLowerCase()
      .replace(/\s+/g, ' ');
    return labels.some((label) => label && finished.includes(`[${label}]`));
  }

  private scan(): void {
    const text = this.text;
    while (this.scanned < text.length) {
      const end = text.indexOf('\n', this.scanned);
      if (end < 0) return; // the last line is not complete yet
      const start = this.scanned;
      this.scanned = end + 1;
      this.line(text.slice(start, end).replace(/\r$/, ''), start);
    }
  }

  private htmlClosed(): boolean {
    return !this.lost && !this.comment && !this.htmlBlock && !this.rawBlock && this.open.size === 0;
  }

  private line(line: string, start: number): void {
    if (this.fence) {
      const close = FENCE_OPEN.exec(line);
      if (
        close &&
        close[1][0] === this.fence.char &&
        close[1].length >= this.fence.length &&
        line.slice(close[0].length).trim() === ''
      ) {
        this.fence = null;
      }
      this.previousBlank = false;
      return;
    }
    if (line.trim() === '') {
      this.previousBlank = true;
      this.paragraph = false;
      this.htmlBlock = false;
      this.lastDefinition = null;
      return;
    }
    let definitionLine = false;
    if (this.lastDefinition && DEFINITION_TITLE.test(line)) {
      const titled = `${this.lastDefinition.text}\n${line}`;
      if (isDefinition(titled)) {
        this.lastDefinition.text = titled;
        definitionLine = true;
      }
    }
    const definition = definitionLine ? null : this.definitionOf(line);
    if (definition && !this.paragraph && !this.rawBlock && !this.comment && !this.htmlBlock) {
      definitionLine = true;
      if (this.defined(definition.label)) {
        // A second definition of a label: which one wins depends on the order; stop splitting.
        this.lost = true;
      } else {
        this.definitions.push(definition);
      }
      this.lastDefinition = this.definitions.at(-1) ?? null;
    } else if (!definitionLine) {
      this.lastDefinition = null;
    }
    if (
      this.previousBlank &&
      this.htmlClosed() &&
      this.starts.at(-1) !== start &&
      start > 0 &&
      !/^[ \t]/.test(line) &&
      !LIST_MARKER.test(line) &&
      !line.startsWith('>')
    ) {
      this.starts.push(start);
    }
    const startsParagraph = !this.paragraph;
    if (this.previousBlank && /^(?: {4}|\t)/.test(line)) this.unnamedCode.push(start);
    this.previousBlank = false;
    if (!this.rawBlock && !this.comment && !this.htmlBlock) {
      const open = FENCE_OPEN.exec(line);
      if (open && !(open[1][0] === '`' && line.slice(open[0].length).includes('`'))) {
        this.fence = { char: open[1][0], length: open[1].length };
        if (!line.slice(open[0].length).trim()) this.unnamedCode.push(start);
        this.paragraph = false;
        return;
      }
    }
    this.html(line, startsParagraph);
    // Definitions render nothing; one may follow another.
    if (definitionLine) this.paragraph = false;
  }

  /** Follows the raw HTML of one line outside fenced code. */
  private html(line: string, startsParagraph: boolean): void {
    if (this.rawBlock) {
      if (this.rawBlock.test(line)) this.rawBlock = null;
      return;
    }
    if (!this.comment && !this.htmlBlock) {
      const raw = RAW_BLOCK.exec(line);
      if (raw) {
        const end = new RegExp(`</${raw[1]}\\s*>`, 'i');
        if (!end.test(line)) this.rawBlock = end;
        return;
      }
      const name = /^ {0,3}<\/?([A-Za-z][\w-]*)(?:[\s/>]|$)/.exec(line)?.[1];
      if ((name && HTML_BLOCK_NAMES.test(name)) || (startsParagraph && TAG_ALONE.test(line))) {
        this.htmlBlock = true;
      }
    }
    if (!this.htmlBlock) this.paragraph = true;
    let rest = line.replace(CODE_SPAN, '');
    if (this.comment) {
      const close = rest.indexOf('-->');
      if (close < 0) return;
      this.comment = false;
      rest = rest.slice(close + 3);
    }
    // Comments and other markup the parser reads to a closing sign.
    for (;;) {
      const opened = rest.search(/<!--|<[?!]/);
      if (opened < 0) break;
      const isComment = rest.startsWith('<!--', opened);
      const end = rest.indexOf(isComment ? '-->' : '>', opened + (isComment ? 4 : 2));
      if (end < 0) {
        if (isComment) this.comment = true;
        else this.lost = true;
        rest = rest.slice(0, opened);
        break;
      }
      rest = rest.slice(0, opened) + rest.slice(end + (isComment ? 3 : 1));
    }
    if (!rest.includes('<')) return;
    for (const match of rest.matchAll(TAG)) {
      const [, closing, rawName, , selfClosing] = match;
      const tag = rawName.toLowerCase();
      if (VOID.has(tag) || selfClosing) continue;
      // Outside an HTML block only formatting elements outlive their paragraph.
      if (!closing && !this.htmlBlock && !FORMATTING.has(tag)) continue;
      const count = this.open.get(tag) ?? 0;
      if (closing && !count) continue;
      if (closing) {
        if (count <= 1) this.open.delete(tag);
        else this.open.set(tag, count - 1);
      } else {
        this.open.set(tag, count + 1);
      }
    }
    // A start tag the line leaves unfinished takes the text after it in: stop following.
    const stripped = rest.replace(TAG, '');
    if (/<\/?[A-Za-z][\w-]*(?:\s[^>]*)?$/.test(stripped)) this.lost = true;
  }
}
