import { lazy, memo, Suspense, type ComponentType } from 'react';

interface MarkdownProps {
  content: string;
  streaming?: boolean;
  messageId?: string;
}

// The Markdown renderer, when it is part of the build; until then answers are plain text.
const rendererModules = import.meta.glob<{ MarkdownMessage: ComponentType<MarkdownProps> }>(
  '../../chat/render/MarkdownMessage.tsx',
);
const loadRenderer = Object.values(rendererModules)[0];
const MarkdownMessage = loadRenderer
  ? lazy(() => loadRenderer().then((m) => ({ default: m.MarkdownMessage })))
  : null;

function PlainText({ content }: { content: string }) {
  return <div className="assistant-text">{content}</div>;
}

/** An answer's text, rendered as Markdown when the renderer is available. */
export const AssistantText = memo(function AssistantText({ content, streaming, messageId }: MarkdownProps) {
  if (!MarkdownMessage) return <PlainText content={content} />;
  return (
    <Suspense fallback={<PlainText content={content} />}>
      <MarkdownMessage content={content} streaming={streaming} messageId={messageId} />
    </Suspense>
  );
});
