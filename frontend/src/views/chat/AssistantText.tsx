import { memo } from 'react';
import { MarkdownMessage } from '../../chat/render/MarkdownMessage';

/** An answer's text, rendered as Markdown. */
export const AssistantText = memo(function AssistantText({
  content,
  streaming,
  messageId,
}: {
  content: string;
  streaming?: boolean;
  messageId?: string;
}) {
  return <MarkdownMessage content={content} streaming={streaming} messageId={messageId} />;
});
