import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { ArrowDown } from 'lucide-react';
import { useShallow } from 'zustand/react/shallow';
import { useAgentStore } from '../../chat/agentStore';
import { chatErrorText } from '../../chat/chatRealtime';
import { useChatStore } from '../../chat/chatStore';
import { useConversationsStore } from '../../chat/conversationsStore';
import { answerRuntimeApproval, approvalSecondsLeft, useRuntimeTurnStore } from '../../chat/runtime';
import type { ChatMessage } from '../../chat/types';
import { translate } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { AUTO_MODEL, useModelsStore } from '../../stores/modelsStore';
import { showToast } from '../../stores/toastStore';
import { useUIStore } from '../../stores/uiStore';
import { MessageItem, type MessageActions } from './MessageItem';
import { TaskForceCard } from './TaskForceCard';

const SCROLL_SETTLE_MS = 80;
const AWAY_PX = 50;
/** Messages drawn when a conversation opens; earlier ones follow as the list is scrolled up. */
export const MESSAGE_WINDOW = 40;
/** Earlier messages drawn per step while the top is in view: a few per frame keep every task short. */
export const OLDER_SLICE = 8;

const modelToSend = () => {
  const selected = useModelsStore.getState().selectedModel;
  return selected === AUTO_MODEL ? undefined : selected;
};

function ApprovalPrompts({ conversationId }: { conversationId: string | null }) {
  const approvals = useRuntimeTurnStore(
    useShallow((s) => Object.values(s.pendingApprovals).filter((a) => a.conversationId === conversationId)),
  );
  const [, tick] = useState(0);
  const [busy, setBusy] = useState<Record<string, boolean>>({});
  const timed = approvals.some((a) => a.timeoutS !== null);
  useEffect(() => {
    if (!timed) return;
    const timer = setInterval(() => {
      useRuntimeTurnStore.getState().dropExpiredApprovals();
      tick((n) => n + 1);
    }, 1000);
    return () => clearInterval(timer);
  }, [timed]);
  const answer = (id: string, allowed: boolean) => {
    setBusy((b) => ({ ...b, [id]: true }));
    if (!answerRuntimeApproval(id, allowed)) {
      setBusy((b) => ({ ...b, [id]: false }));
      showToast(translate('wsStore_approveFailed'), 'error');
    }
  };
  if (!approvals.length) return null;
  return (
    <div className="approval-dock">
      {approvals.map((a) => {
        const left = approvalSecondsLeft(a);
        return (
          <section key={a.approvalId} className="approval" data-testid="approval-prompt">
            <strong>{a.toolName}</strong>
            <pre className="code-block">{JSON.stringify(a.args ?? {}, null, 2)}</pre>
            <div className="approval__actions">
              <button
                type="button"
                className="button button--small"
                disabled={busy[a.approvalId]}
                onClick={() => answer(a.approvalId, true)}
              >
                {translate('approve')}
              </button>
              <button
                type="button"
                className="button button--ghost button--small"
                disabled={busy[a.approvalId]}
                onClick={() => answer(a.approvalId, false)}
              >
                {translate('reject')}
              </button>
              {left !== null && (
                <span className="approval__left">
                  {left} {translate('approvalSecondsLeft')}
                </span>
              )}
            </div>
          </section>
        );
      })}
    </div>
  );
}

function lastAssistantIndex(messages: ChatMessage[]): number {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].role === 'assistant') return i;
  return -1;
}

export function MessageList() {
  useLanguage();
  const messages = useChatStore((s) => s.messages);
  const { isStreaming, streamingContent, activeToolCall, error, toolHistory } = useChatStore(
    useShallow((s) => ({
      isStreaming: s.isStreaming,
      streamingContent: s.streamingContent,
      activeToolCall: s.activeToolCall,
      error: s.error,
      toolHistory: s.toolCallHistory,
    })),
  );
  const conversationId = useConversationsStore((s) => s.currentConvId);
  const force = useAgentStore((s) => s.activeTaskForce);
  const [ratings, setRatings] = useState<Record<string, 1 | 2>>({});
  const ratingsRef = useRef(ratings);
  const scroller = useRef<HTMLDivElement>(null);
  const sentinel = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const [shown, setShown] = useState({ conversationId, count: MESSAGE_WINDOW });
  const shownCount = shown.conversationId === conversationId ? shown.count : MESSAGE_WINDOW;
  const firstShown = Math.max(0, messages.length - shownCount);
  const heightBefore = useRef<number | null>(null);
  // Whether the reader scrolled away from the end, and in which conversation (another opens at its end).
  const [awayIn, setAwayIn] = useState<{ conversationId: string | null; away: boolean }>({
    conversationId,
    away: false,
  });
  const away = awayIn.away && awayIn.conversationId === conversationId;
  const openId = useRef(conversationId);
  const setAway = useCallback((value: boolean) => {
    setAwayIn({ conversationId: openId.current, away: value });
  }, []);
  const awayRef = useRef(false);

  // Only the reader scrolling up leaves the end: content growing below, or the list's own glide
  // down, never does. Back within 50 px of the end, the list follows again.
  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let lastTop = el.scrollTop;
    let movedUp = false;
    const onScroll = () => {
      if (el.scrollTop < lastTop - 1) {
        movedUp = true;
        // Stop following at once: content growing before the settle must not pull the reader back.
        if (el.scrollHeight - el.scrollTop - el.clientHeight > AWAY_PX) awayRef.current = true;
      }
      lastTop = el.scrollTop;
      clearTimeout(timer);
      timer = setTimeout(() => {
        const distance = el.scrollHeight - el.scrollTop - el.clientHeight;
        const next = distance > AWAY_PX ? awayRef.current || movedUp : false;
        movedUp = false;
        awayRef.current = next;
        setAway(next);
      }, SCROLL_SETTLE_MS);
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      el.removeEventListener('scroll', onScroll);
      clearTimeout(timer);
    };
  }, [setAway]);

  // Another conversation opens at its end.
  useLayoutEffect(() => {
    openId.current = conversationId;
    awayRef.current = false;
  }, [conversationId]);

  // While following, whatever grows the content (an answer's late layout, a diagram, a prompt) keeps
  // the end in view.
  useEffect(() => {
    const el = scroller.current;
    const inner = content.current;
    if (!el || !inner || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => {
      if (!awayRef.current && heightBefore.current === null) el.scrollTop = el.scrollHeight;
    });
    observer.observe(inner);
    return () => observer.disconnect();
  }, []);

  // Reaching the top of the drawn messages draws the earlier ones, keeping the view where it was.
  useEffect(() => {
    const target = sentinel.current;
    const root = scroller.current;
    // Armed once the reader has scrolled up, or when the drawn messages do not fill the view.
    if (!target || !root || firstShown === 0) return;
    if (!away && root.scrollHeight > root.clientHeight) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (!entries.some((e) => e.isIntersecting)) return;
        heightBefore.current = root.scrollHeight;
        setShown({ conversationId, count: shownCount + OLDER_SLICE });
      },
      { root },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [conversationId, firstShown, shownCount, away]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el || heightBefore.current === null) return;
    el.scrollTop += el.scrollHeight - heightBefore.current;
    heightBefore.current = null;
  }, [shownCount]);

  const drawnBefore = useRef(0);
  useLayoutEffect(() => {
    const el = scroller.current;
    const opening = drawnBefore.current === 0;
    drawnBefore.current = messages.length;
    if (!el || awayRef.current) return;
    // A conversation that opens starts at its end; later changes glide there (or jump while streaming).
    el.scrollTo({ top: el.scrollHeight, behavior: isStreaming || opening ? 'instant' : 'smooth' });
  }, [messages, streamingContent, isStreaming]);

  const actions: MessageActions = useMemo(
    () => ({
      resend: (id) =>
        void useChatStore.getState().resendMessage(id, useConversationsStore.getState().currentConvId),
      regenerate: () => {
        const conv = useConversationsStore.getState().currentConvId;
        if (conv) void useChatStore.getState().retryLastAssistant(conv, modelToSend());
      },
      rate: (index, id, rating) => {
        if (ratingsRef.current[id] === rating) return;
        const previous = ratingsRef.current[id];
        setRatings((r) => ({ ...r, [id]: rating }));
        ratingsRef.current = { ...ratingsRef.current, [id]: rating };
        void useChatStore
          .getState()
          .rateMessage(index, rating)
          .then((ok) => {
            if (ok) return;
            setRatings((r) => {
              const next = { ...r };
              if (previous === undefined) delete next[id];
              else next[id] = previous;
              return next;
            });
            delete ratingsRef.current[id];
          });
      },
      edit: (index, text) => {
        const conv = useConversationsStore.getState().currentConvId;
        if (conv) void useChatStore.getState().editAndResend(index, text, conv, modelToSend());
      },
    }),
    [],
  );

  const scrollToEnd = useCallback(() => {
    awayRef.current = false;
    setAway(false);
    scroller.current?.scrollTo({ top: scroller.current.scrollHeight, behavior: 'smooth' });
  }, [setAway]);

  const lastAssistant = lastAssistantIndex(messages);
  const showForce = force && force.conversationId === conversationId && force.phase !== 'completed';
  const runningInHistory = activeToolCall
    ? toolHistory.some((t) => t.tool === activeToolCall.tool && t.status === 'running')
    : false;
  const streamingMessage = useMemo<ChatMessage>(
    () => ({ id: '__streaming__', role: 'assistant', content: streamingContent, created_at: '' }),
    [streamingContent],
  );
  return (
    <div className="message-list" ref={scroller} role="log" aria-live="polite" data-testid="message-list">
      <div className="message-list__content" ref={content}>
        {firstShown > 0 && <div ref={sentinel} className="message-list__more" aria-hidden="true" />}
        {messages.slice(firstShown).map((m, offset) => (
          <MessageItem
            key={m.id}
            message={m}
            index={firstShown + offset}
            isLastAssistant={firstShown + offset === lastAssistant && !isStreaming}
            rating={ratings[m.id]}
            actions={actions}
          />
        ))}
        {showForce && <TaskForceCard force={force} />}
        {toolHistory.length > 0 && (
          <button
            type="button"
            className="link-button tool-count"
            onClick={() => {
              const ui = useUIStore.getState();
              ui.setRightPanelOverride('tool-timeline');
              if (!ui.rightPanelOpen) ui.toggleRightPanel();
            }}
          >
            {toolHistory.length} {translate('toolCallCount')} — {translate('viewDetails')}
          </button>
        )}
        {activeToolCall?.status === 'running' && !runningInHistory && (
          <p className="tool-running">
            {translate('toolCall')}: {activeToolCall.tool} · {activeToolCall.status}
          </p>
        )}
        {isStreaming && streamingContent && (
          <MessageItem message={streamingMessage} index={messages.length} streaming actions={actions} />
        )}
        {isStreaming && !streamingContent && !showForce && !activeToolCall && (
          <p className="thinking" role="status">
            <span className="thinking__dots" aria-hidden="true">
              <span />
              <span />
              <span />
            </span>
            {translate('thinking')}
          </p>
        )}
        <ApprovalPrompts conversationId={conversationId} />
        {error && (
          <p className="alert-line chat-error" role="alert">
            {chatErrorText(error)}
          </p>
        )}
      </div>
      {away && (
        <button type="button" className="button button--small scroll-bottom" onClick={scrollToEnd}>
          <ArrowDown size={14} aria-hidden="true" /> {translate('scrollToBottom')}
        </button>
      )}
    </div>
  );
}
