// Sending from the quick-action panel goes through the chat store, to the
// window's current conversation (none: the chat store starts a new one).

import { useChatStore } from '../../chat/chatStore';
import { useConversationsStore } from '../../chat/conversationsStore';

/** `fresh`: the text opens a new conversation instead of going to the current one. */
export function sendThroughChat(text: string, fresh = false): Promise<boolean> {
  const current = fresh ? null : useConversationsStore.getState().currentConvId;
  return useChatStore.getState().sendMessage(text, current);
}
