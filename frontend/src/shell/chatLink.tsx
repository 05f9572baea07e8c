// What the shell asks of the chat stores: the palette's conversations and
// commands, the right panel's chat sections, the layout's realtime wiring.
import { useShallow } from 'zustand/react/shallow';
import { useAgentStore } from '../chat/agentStore';
import { activateChatRealtime } from '../chat/chatRealtime';
import { useChatStore } from '../chat/chatStore';
import { useConversationsStore } from '../chat/conversationsStore';
import { useTokenUsageStore } from '../stores/tokenUsageStore';
import { useUIStore } from '../stores/uiStore';
import type { UsageTotals } from './panel/ContextSection';
import type { TaskForcePhase } from './rightPanelSection';

export interface ConversationSummary {
  id: string;
  title: string;
}

export function useRecentConversations(): readonly ConversationSummary[] {
  return useConversationsStore((s) => s.conversations);
}

export function openConversation(id: string): void {
  useUIStore.getState().setView('chat');
  useConversationsStore.getState().selectConversation(id);
  void useChatStore.getState().loadMessages(id);
}

export function startNewConversation(): void {
  useUIStore.getState().setView('chat');
  void useConversationsStore
    .getState()
    .createConversation()
    .then((id) => {
      if (id) void useChatStore.getState().loadMessages(id);
    });
}

export function putDraft(text: string): void {
  useUIStore.getState().setView('chat');
  useChatStore.getState().setDraft(text);
}

/** Starts the chat runtime and its realtime subscriptions; answers the undo. */
export function activateChat(): () => void {
  return activateChatRealtime();
}

/** The open conversation and how many messages it holds. */
export function useCurrentConversation(): { id: string | null; messageCount: number } {
  const id = useConversationsStore((s) => s.currentConvId);
  const messageCount = useChatStore((s) => s.messages.length);
  return { id, messageCount };
}

export function useTaskForcePhase(): TaskForcePhase | null {
  return useAgentStore((s) => s.activeTaskForce?.phase ?? null);
}

/** Token usage of the session; null when there is none yet. */
export function useSessionUsage(): UsageTotals | null {
  const usage = useTokenUsageStore(
    useShallow((s) => ({
      input: s.sessionInputTokens,
      output: s.sessionOutputTokens,
      cached: s.sessionCachedTokens,
      total: s.sessionTokens,
      cost: s.sessionCost,
    })),
  );
  return usage.total > 0 || usage.input > 0 || usage.output > 0 ? usage : null;
}
