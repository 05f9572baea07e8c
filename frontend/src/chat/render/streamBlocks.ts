// While an answer streams, the text before its last top-level block no longer
// changes how it renders, so those blocks are rendered once and kept; only
// the last, growing block is parsed again. A boundary is only placed where
// splitting cannot change the result: after a blank line, outside fenced code,
// before a line that cannot continue a list, quote or indented block. Raw HTML
// (whose elements may span blocks) stops further splitting, and a link
// reference definition (which reaches back to earlier blocks) turns it off.

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})/;
const LIST_MARKER = /^(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
const LINK_DEFINITION = /^ {0,3}\[[^\]]+\]:/;
const RAW_HTML = /<[A-Za-z!?/]/;

export class StreamBlocks {
  private text = '';
  private scanned = 0;
  private fence: { char: string; length: number } | null = null;
  private previousBlank = false;
  private splitting = true;
  private referencesFound = false;
  /** Start offsets of the blocks; the first is always 0. */
  private starts: number[] = [0];

  /** Takes the whole text so far; answers whether earlier blocks stayed as they were. */
  update(text: string): boolean {
    let kept = true;
    if (!text.startsWith(this.text)) {
      this.reset();
      kept = false;
    }
    this.text = text;
    this.scan();
    // The incomplete last line may already be read as a definition.
    if (LINK_DEFINITION.test(text.slice(this.scanned))) {
      this.splitting = false;
      this.referencesFound = true;
    }
    if (this.referencesFound && this.starts.length > 1) {
      this.starts = [0];
      kept = false;
    }
    return kept;
  }

  reset(): void {
    this.text = '';
    this.scanned = 0;
    this.fence = null;
    this.previousBlank = false;
    this.splitting = true;
    this.referencesFound = false;
    this.starts = [0];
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

  block(index: number): string {
    return this.text.slice(this.starts[index], this.starts[index + 1] ?? this.text.length);
  }

  /** The last block, still growing. */
  tail(): string {
    return this.text.slice(this.starts[this.starts.length - 1]);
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
      return;
    }
    if (LINK_DEFINITION.test(line)) {
      this.splitting = false;
      this.referencesFound = true;
    }
    if (
      this.splitting &&
      this.previousBlank &&
      !/^[ \t]/.test(line) &&
      !LIST_MARKER.test(line) &&
      !line.startsWith('>')
    ) {
      this.starts.push(start);
    }
    this.previousBlank = false;
    const open = FENCE_OPEN.exec(line);
    if (open && !(open[1][0] === '`' && line.slice(open[0].length).includes('`'))) {
      this.fence = { char: open[1][0], length: open[1].length };
      return;
    }
    if (RAW_HTML.test(line)) this.splitting = false;
  }
}
