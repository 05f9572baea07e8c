import { useEffect, useLayoutEffect, useReducer, useRef } from 'react';
import { onLanguageChange } from '../../i18n';
import { isHighlighterReady, loadHighlighter, onHighlighterReady } from './highlighter';
import { MessageView } from './messageView';
import './markdown.css';

export interface MarkdownMessageProps {
  content: string;
  streaming?: boolean;
  messageId?: string;
}

/** An assistant message: its Markdown rendered safely, with working code, diagram and diff blocks. */
export function MarkdownMessage({ content, streaming = false, messageId }: MarkdownMessageProps) {
  const ref = useRef<HTMLDivElement>(null);
  const view = useRef<MessageView | null>(null);
  const [highlighterRevision, highlighterArrived] = useReducer((n: number) => n + 1, 0);

  useLayoutEffect(() => {
    const created = new MessageView(ref.current as HTMLDivElement);
    view.current = created;
    return () => {
      created.dispose();
      view.current = null;
    };
  }, []);

  useEffect(() => {
    if (isHighlighterReady()) return undefined;
    const stop = onHighlighterReady(highlighterArrived);
    void loadHighlighter();
    return stop;
  }, []);

  useLayoutEffect(() => {
    view.current?.set(content, streaming);
  }, [content, streaming]);

  // Labels follow every application of a language, also the second one that
  // comes when a dictionary loaded later arrives (the code stays the same then).
  useEffect(() => onLanguageChange(() => view.current?.refresh()), []);

  const first = useRef(true);
  useLayoutEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    view.current?.refresh();
  }, [highlighterRevision]);

  return (
    <div
      ref={ref}
      className={streaming ? 'markdown-message streaming' : 'markdown-message'}
      data-message-id={messageId}
    />
  );
}
