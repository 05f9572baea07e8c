export { renderMarkdown, type RenderOptions } from './renderMarkdown';
export { foldToolTranscripts } from './foldToolTranscripts';
export { MarkdownMessage, type MarkdownMessageProps } from './MarkdownMessage';
export { MermaidDiagram } from './MermaidDiagram';
export { DiffView, type DiffMode } from './DiffView';
export { setCodeRunner, getCodeRunner, type CodeRunner, type CodeRunResult } from './codeRunner';
export { TRUST_MARKER } from './trust';
