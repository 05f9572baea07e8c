import { memo, useEffect, useRef, useState } from 'react';
import { Check, Copy, Pencil, RotateCcw, ThumbsDown, ThumbsUp } from 'lucide-react';
import type { ChatMessage } from '../../chat/types';
import { translate } from '../../i18n';
import { AssistantText } from './AssistantText';

export interface MessageActions {
  resend: (id: string) => void;
  regenerate: () => void;
  rate: (index: number, id: string, rating: 1 | 2) => void;
  edit: (index: number, text: string) => void;
}

function GrowingTextArea({
  value,
  onChange,
  onSubmit,
  onCancel,
  label,
}: {
  value: string;
  onChange: (text: string) => void;
  onSubmit: () => void;
  onCancel: () => void;
  label: string;
}) {
  const ref = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, 200)}px`;
  }, [value]);
  return (
    <textarea
      ref={ref}
      className="input message__edit"
      autoFocus
      value={value}
      aria-label={label}
      rows={1}
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
          e.preventDefault();
          onSubmit();
        } else if (e.key === 'Escape') {
          e.preventDefault();
          onCancel();
        }
      }}
    />
  );
}

export const MessageItem = memo(function MessageItem({
  message,
  index,
  streaming = false,
  isLastAssistant = false,
  rating,
  actions,
}: {
  message: ChatMessage;
  index: number;
  streaming?: boolean;
  isLastAssistant?: boolean;
  rating?: 1 | 2;
  actions: MessageActions;
}) {
  const [copied, setCopied] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  const isUser = message.role === 'user';
  const failed = message.status === 'failed';
  const copy = () => {
    void navigator.clipboard
      ?.writeText(message.content)
      .then(() => setCopied(true))
      .catch(() => undefined);
  };
  const saveEdit = () => {
    const text = (editing ?? '').trim();
    setEditing(null);
    if (text && text !== message.content) actions.edit(index, text);
  };
  return (
    <article
      className={`message message--${message.role}${failed ? ' message--failed' : ''}`}
      data-testid="message"
      data-role={message.role}
      data-status={message.status ?? ''}
    >
      {editing !== null ? (
        <div className="message__editing">
          <GrowingTextArea
            value={editing}
            onChange={setEditing}
            onSubmit={saveEdit}
            onCancel={() => setEditing(null)}
            label={translate('editMessage')}
          />
          <p className="message__edit-hint">{translate('editMessageHint')}</p>
        </div>
      ) : (
        <div className="message__bubble">
          {isUser ? (
            <p className="message__text">
              {message.content}
              {message.isEdited && <span className="message__edited"> ({translate('edit')})</span>}
            </p>
          ) : (
            <AssistantText content={message.content} streaming={streaming} messageId={message.id} />
          )}
          {message.stopped && <p className="message__stopped">{translate('answerStopped')}</p>}
        </div>
      )}
      {failed && (
        <button
          type="button"
          className="link-button message__resend"
          onClick={() => actions.resend(message.id)}
        >
          {translate('sendFailed')} · {translate('retryMessage')}
        </button>
      )}
      {!streaming && editing === null && (
        <div className="message__actions">
          <button
            type="button"
            className="icon-button icon-button--small"
            aria-label={translate(copied ? 'copied' : 'copyMessage')}
            title={translate(copied ? 'copied' : 'copyMessage')}
            onClick={copy}
          >
            {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
          </button>
          {isLastAssistant && (
            <button
              type="button"
              className="icon-button icon-button--small"
              aria-label={translate('retryMessage')}
              title={translate('retryMessage')}
              onClick={actions.regenerate}
            >
              <RotateCcw size={14} aria-hidden="true" />
            </button>
          )}
          {!isUser && (
            <>
              <button
                type="button"
                className="icon-button icon-button--small"
                aria-label={translate('thumbsUp')}
                title={translate('thumbsUp')}
                aria-pressed={rating === 2}
                onClick={() => actions.rate(index, message.id, 2)}
                data-testid="thumbs-up"
              >
                <ThumbsUp size={14} aria-hidden="true" />
              </button>
              <button
                type="button"
                className="icon-button icon-button--small"
                aria-label={translate('thumbsDown')}
                title={translate('thumbsDown')}
                aria-pressed={rating === 1}
                onClick={() => actions.rate(index, message.id, 1)}
              >
                <ThumbsDown size={14} aria-hidden="true" />
              </button>
            </>
          )}
          {isUser && (
            <button
              type="button"
              className="icon-button icon-button--small"
              aria-label={translate('editMessage')}
              title={translate('editMessage')}
              onClick={() => setEditing(message.content)}
              data-testid="edit-message"
            >
              <Pencil size={14} aria-hidden="true" />
            </button>
          )}
          {!isUser && message.model && <span className="message__model">{message.model}</span>}
        </div>
      )}
    </article>
  );
});
