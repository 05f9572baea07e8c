// Sending from the quick-action panel goes through the chat store, to the
// window's current conversation (none: the chat store starts a new one).

interface ChatStoreModule {
  useChatStore: {
    getState(): { sendMessage(text: string, conversationId: string | null): Promise<boolean> };
  };
}
interface ConversationsModule {
  useConversationsStore: { getState(): { currentConvId: string | null } };
}

// Resolved at build time: the chat modules are bundled when present.
const chatModules = import.meta.glob<ChatStoreModule>('../../chat/chatStore.ts');
const conversationModules = import.meta.glob<ConversationsModule>('../../chat/conversationsStore.ts');

/** `fresh`: the text opens a new conversation instead of going to the current one. */
export async function sendThroughChat(text: string, fresh = false): Promise<boolean> {
  const loadChat = Object.values(chatModules)[0];
  if (!loadChat) {
    console.warn('[quick-action] the chat store is not part of this build');
    return false;
  }
  const loadConversations = Object.values(conversationModules)[0];
  const [{ useChatStore }, conversations] = await Promise.all([loadChat(), loadConversations?.()]);
  const current = fresh ? null : (conversations?.useConversationsStore.getState().currentConvId ?? null);
  return useChatStore.getState().sendMessage(text, current);
}
