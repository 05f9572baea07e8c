// What the shell asks of the chat stores (palette, right panel, layout). The
// chat stores are not part of this build yet: until they are, these answer
// empty and only switch views.
import { translate } from '../i18n';
import { useUIStore, type RightPanelSection } from '../stores/uiStore';
import type { UsageTotals } from './panel/ContextSection';
import type { TaskForcePhase } from './rightPanelSection';

export interface ConversationSummary {
  id: string;
  title: string;
}

export function useRecentConversations(): ConversationSummary[] {
  return [];
}

export function openConversation(_id: string): void {
  useUIStore.getState().setView('chat');
}

export function startNewConversation(): void {
  useUIStore.getState().setView('chat');
}

export function putDraft(_text: string): void {
  useUIStore.getState().setView('chat');
}

/** Starts the chat runtime and its realtime subscriptions; answers the undo. */
export function activateChat(): () => void {
  return () => undefined;
}

/** The open conversation and how many messages it holds. */
export function useCurrentConversation(): { id: string | null; messageCount: number } {
  return { id: null, messageCount: 0 };
}

export function useTaskForcePhase(): TaskForcePhase | null {
  return null;
}

/** Token usage of the session; null when there is none yet. */
export function useSessionUsage(): UsageTotals | null {
  return null;
}

/** Sections drawn from the chat and agent stores. */
export function ChatPanelSection({ section }: { section: RightPanelSection }) {
  return (
    <p className="panel-empty" data-testid={`panel-${section}`}>
      {translate(
        section === 'tool-timeline' ? 'ttl_noRecords' : section === 'code-review' ? 'crp_noReview' : 'noData',
      )}
    </p>
  );
}
