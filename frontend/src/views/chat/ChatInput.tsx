import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { AudioLines, Bot, MonitorUp, Paperclip, Send, Square, X } from 'lucide-react';
import { createAttachmentItems, uploadAttachments, type AttachmentItem } from '../../chat/attachments';
import { useChatStore } from '../../chat/chatStore';
import { useConversationsStore } from '../../chat/conversationsStore';
import { translate } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { useChatSettings } from '../../stores/chatSettingsStore';
import { AUTO_MODEL, useModelsStore } from '../../stores/modelsStore';
import {
  AgentConfigPanel,
  agentSendOptions,
  DEFAULT_AGENT_CONFIG,
  type AgentConfig,
} from './AgentConfigPanel';
import { ChatSettingsPopover } from './ChatSettingsPopover';
import { attachmentProblem, pastedImageName, slashMatches } from './chatRules';
import { markStartup } from '../../util/startupMark';

const MAX_HEIGHT_PX = 200;
const COMPOSITION_GRACE_MS = 5_000;

interface Chip {
  item: AttachmentItem;
}

/** Sends with Enter unless Shift is held or an input method is composing (or just was, up to 5 s). */
export function shouldSend(
  event: { key: string; shiftKey: boolean; isComposing: boolean },
  composition: { active: boolean; startedAt: number },
  now = Date.now(),
): boolean {
  if (event.key !== 'Enter' || event.shiftKey || event.isComposing) return false;
  return !(composition.active && now - composition.startedAt < COMPOSITION_GRACE_MS);
}

function useModelsMissing(): boolean {
  const count = useModelsStore((s) => s.models.length);
  const loading = useModelsStore((s) => s.isLoading);
  const [loadedOnce, setLoadedOnce] = useState(false);
  useEffect(
    () =>
      useModelsStore.subscribe((s, prev) => {
        if (prev.isLoading && !s.isLoading) setLoadedOnce(true);
      }),
    [],
  );
  return loadedOnce && !loading && count === 0;
}

export function ChatInput() {
  useLanguage();
  const draft = useChatStore((s) => s.currentDraft);
  const isStreaming = useChatStore((s) => s.isStreaming);
  const [chips, setChips] = useState<Chip[]>([]);
  const [notice, setNotice] = useState('');
  const [sending, setSending] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [screenContext, setScreenContext] = useState(false);
  const [agentOpen, setAgentOpen] = useState(false);
  // After a run is sent the settings fold to one line, giving the chat its room back.
  const [agentFolded, setAgentFolded] = useState(false);
  const [agentConfig, setAgentConfig] = useState<AgentConfig>(DEFAULT_AGENT_CONFIG);
  const [slashIndex, setSlashIndex] = useState(0);
  const [slashClosed, setSlashClosed] = useState<string | null>(null);
  const textarea = useRef<HTMLTextAreaElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const composition = useRef({ active: false, startedAt: 0 });
  const modelsMissing = useModelsMissing();

  // The first moment the page takes a message (the start-up benchmark waits for it).
  useEffect(() => markStartup('chat input ready'), []);

  // The box grows with its text. A keystroke that cannot shrink it measures only the box itself:
  // resetting the height on every key would lay the whole chat (and its message list) out twice.
  const draftLength = useRef(draft.length);
  useLayoutEffect(() => {
    const el = textarea.current;
    if (!el) return;
    const shrinking = draft.length < draftLength.current;
    draftLength.current = draft.length;
    if (shrinking) el.style.height = 'auto';
    const height = `${Math.min(el.scrollHeight, MAX_HEIGHT_PX)}px`;
    if (el.style.height !== height) el.style.height = height;
  }, [draft]);

  const matches = slashClosed === draft ? [] : slashMatches(draft);
  const selectedSlash = matches.length ? slashIndex % matches.length : -1;

  const addFiles = (files: File[]) => {
    const refused: string[] = [];
    const accepted = files.filter((file) => {
      const problem = attachmentProblem(file);
      if (problem) refused.push(`${file.name}: ${problem}`);
      return !problem;
    });
    setNotice(refused.join(' '));
    if (accepted.length)
      setChips((c) => [...c, ...createAttachmentItems(accepted).map((item) => ({ item }))]);
  };

  const chooseSlash = (name: string) => {
    if (name === '/agent') {
      setAgentOpen(true);
      setAgentFolded(false);
      useChatStore.getState().setDraft('');
    } else {
      useChatStore.getState().setDraft(`${name} `);
    }
    setSlashIndex(0);
    textarea.current?.focus();
  };

  const send = async () => {
    const chat = useChatStore.getState();
    const text = chat.currentDraft.trim();
    if (!text || chat.isStreaming || sending) return;
    setSending(true);
    try {
      const settings = useChatSettings.getState();
      const selected = useModelsStore.getState().selectedModel;
      const conversations = useConversationsStore.getState();
      let conversationId = conversations.currentConvId;
      let created = false;
      const items = chips.map((c) => c.item);
      if (items.length && !conversationId) {
        conversationId = await conversations.createConversation();
        if (!conversationId) return;
        created = true;
      }
      let documentIds: number[] = [];
      if (items.length && conversationId) {
        const outcome = await uploadAttachments(items, conversationId);
        if (!outcome.ok) {
          setChips(outcome.items.map((item) => ({ item })));
          setNotice(outcome.hint);
          // A conversation made only for this message must not stay behind empty.
          if (created) {
            setChips(
              outcome.items.map((item) => ({
                item: { ...item, uploadedTo: undefined, documentId: undefined },
              })),
            );
            await useConversationsStore.getState().deleteConversation(conversationId);
          }
          return;
        }
        documentIds = outcome.documentIds;
        setChips([]);
        setNotice('');
      }
      if (agentOpen) {
        const { options, model } = agentSendOptions(agentConfig, selected);
        if (await chat.sendAgentMessage(text, conversationId, model, options)) setAgentFolded(true);
        return;
      }
      await chat.sendMessage(
        text,
        conversationId,
        selected === AUTO_MODEL ? undefined : selected,
        documentIds,
        {
          thinking_mode: settings.thinkingMode,
          thinking_intensity: settings.thinkingIntensity,
          approval_mode: settings.approvalMode,
          mode: settings.activeMode,
          ...(screenContext ? { include_screen_context: true } : {}),
        },
      );
    } finally {
      setSending(false);
    }
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (matches.length) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const step = e.key === 'ArrowDown' ? 1 : -1;
        setSlashIndex((selectedSlash + step + matches.length) % matches.length);
        return;
      }
      if ((e.key === 'Enter' || e.key === 'Tab') && !e.nativeEvent.isComposing) {
        e.preventDefault();
        chooseSlash(matches[selectedSlash].name);
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        setSlashClosed(draft);
        return;
      }
    }
    if (e.key === 'Enter' && !e.shiftKey) {
      if (
        shouldSend(
          { key: e.key, shiftKey: e.shiftKey, isComposing: e.nativeEvent.isComposing },
          composition.current,
        )
      ) {
        e.preventDefault();
        void send();
      } else if (!e.nativeEvent.isComposing && composition.current.active) {
        e.preventDefault();
      }
    }
  };

  const uploading = sending && chips.length > 0;
  return (
    <div
      className={dragging ? 'chat-input chat-input--dragging' : 'chat-input'}
      onDragOver={(e) => {
        if (!e.dataTransfer.types.includes('Files')) return;
        e.preventDefault();
        setDragging(true);
      }}
      onDragLeave={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setDragging(false);
      }}
      onDrop={(e) => {
        if (!e.dataTransfer.files.length) return;
        e.preventDefault();
        setDragging(false);
        addFiles([...e.dataTransfer.files]);
      }}
      data-testid="chat-input"
    >
      {dragging && <div className="chat-input__drop">{translate('dropFiles')}</div>}
      {modelsMissing && <p className="chat-input__warning">{translate('noModelsWarning')}</p>}
      {notice && (
        <p className="chat-input__notice alert-line" role="alert" data-testid="attach-notice">
          {notice}
        </p>
      )}
      {agentOpen && agentFolded && (
        <div className="agent-config agent-config--folded" data-testid="agent-config-folded">
          <Bot size={14} aria-hidden="true" />
          <span>{translate('agentConfig')}</span>
          <button
            type="button"
            className="link-button"
            aria-expanded={false}
            onClick={() => setAgentFolded(false)}
          >
            {translate('expand')}
          </button>
        </div>
      )}
      {agentOpen && !agentFolded && <AgentConfigPanel config={agentConfig} onChange={setAgentConfig} />}
      {matches.length > 0 && (
        <ul
          className="slash-popup"
          role="listbox"
          aria-label={translate('commands')}
          data-testid="slash-popup"
        >
          {matches.map((c, i) => (
            <li
              key={c.name}
              role="option"
              aria-selected={i === selectedSlash}
              className={
                i === selectedSlash ? 'slash-popup__item slash-popup__item--on' : 'slash-popup__item'
              }
              onMouseDown={(e) => {
                e.preventDefault();
                chooseSlash(c.name);
              }}
            >
              <strong>{c.name}</strong> <span>{translate(c.descKey)}</span>
            </li>
          ))}
        </ul>
      )}
      {chips.length > 0 && (
        <ul className="attach-chips">
          {chips.map(({ item }) => (
            <li
              key={item.key}
              className={item.failure ? 'chip chip--error' : 'chip'}
              title={item.failure?.reason}
              data-testid="attachment-chip"
            >
              {item.file.name}
              <button
                type="button"
                className="icon-button icon-button--small"
                aria-label={`${translate('delete')} ${item.file.name}`}
                onClick={() => setChips((c) => c.filter((x) => x.item.key !== item.key))}
              >
                <X size={12} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="chat-input__row">
        <div className="chat-input__tools">
          <button
            type="button"
            className="icon-button"
            aria-label={translate('attach')}
            title={translate('attach')}
            onClick={() => picker.current?.click()}
          >
            <Paperclip size={16} aria-hidden="true" />
          </button>
          <input
            ref={picker}
            type="file"
            multiple
            hidden
            onChange={(e) => {
              addFiles([...(e.target.files ?? [])]);
              e.target.value = '';
            }}
            data-testid="file-picker"
          />
          <button
            type="button"
            className="icon-button"
            aria-label={translate('voiceConversation')}
            title={translate('voiceConversation')}
            onClick={() => window.dispatchEvent(new CustomEvent('open-voice-conversation'))}
          >
            <AudioLines size={16} aria-hidden="true" />
          </button>
          <button
            type="button"
            className="icon-button"
            aria-label={translate('screenContext')}
            title={translate('screenContext')}
            aria-pressed={screenContext}
            onClick={() => setScreenContext((on) => !on)}
          >
            <MonitorUp size={16} aria-hidden="true" />
          </button>
          <ChatSettingsPopover />
          <button
            type="button"
            className="icon-button"
            aria-label={translate('agentConfig')}
            title={translate('agentConfig')}
            aria-pressed={agentOpen}
            onClick={() => {
              setAgentOpen((o) => !o);
              setAgentFolded(false);
            }}
            data-testid="agent-toggle"
          >
            <Bot size={16} aria-hidden="true" />
          </button>
        </div>
        <textarea
          ref={textarea}
          className="chat-input__text"
          rows={1}
          value={draft}
          placeholder={translate('inputPlaceholder')}
          aria-label={translate('inputPlaceholder')}
          onChange={(e) => {
            useChatStore.getState().setDraft(e.target.value);
            setSlashIndex(0);
          }}
          onKeyDown={onKeyDown}
          onCompositionStart={() => (composition.current = { active: true, startedAt: Date.now() })}
          onCompositionEnd={() => (composition.current = { active: false, startedAt: 0 })}
          onPaste={(e) => {
            const images = [...e.clipboardData.items]
              .filter((item) => item.kind === 'file' && item.type.startsWith('image/'))
              .map((item) => item.getAsFile())
              .filter((f): f is File => f !== null);
            if (!images.length) return;
            e.preventDefault();
            addFiles(images.map((f) => new File([f], pastedImageName(), { type: 'image/png' })));
          }}
          data-testid="chat-textarea"
        />
        {isStreaming ? (
          <button
            type="button"
            className="icon-button icon-button--send"
            aria-label={translate('stop')}
            title={translate('stop')}
            onClick={() => useChatStore.getState().stopGenerating()}
            data-testid="stop-button"
          >
            <Square size={16} aria-hidden="true" />
          </button>
        ) : (
          <button
            type="button"
            className="icon-button icon-button--send"
            aria-label={translate('send')}
            title={translate('send')}
            disabled={!draft.trim() || uploading}
            onClick={() => void send()}
            data-testid="send-button"
          >
            <Send size={16} aria-hidden="true" />
          </button>
        )}
      </div>
    </div>
  );
}
