// A test-only page: the chat engine's stores under the windows' content
// security policy, driven by the browser tests. Built into a temporary folder
// by chat.e2e.ts; never part of the interface's build.
import { useAuthStore } from '../../src/api/authStore';
import { activateChatRealtime } from '../../src/chat/chatRealtime';
import { useChatStore } from '../../src/chat/chatStore';
import { useConversationsStore } from '../../src/chat/conversationsStore';
import { answerRuntimeApproval, runtimeChatAvailable, useRuntimeTurnStore } from '../../src/chat/runtime';
import { connect, isConnected, isUsingSSE } from '../../src/realtime/channel';
import { useWorkstationStore } from '../../src/stores/workstationStore';

const harness = {
  auth: useAuthStore,
  chat: useChatStore,
  conversations: useConversationsStore,
  turns: useRuntimeTurnStore,
  workstation: useWorkstationStore,
  answerRuntimeApproval,
  runtimeChatAvailable,
  isConnected,
  isUsingSSE,
  /** Signs in and opens the realtime channel with the chat's bindings. */
  async start(password: string): Promise<boolean> {
    if (!(await useAuthStore.getState().login('admin', password))) return false;
    activateChatRealtime();
    connect();
    return true;
  },
};

export type ChatHarness = typeof harness;

declare global {
  interface Window {
    chatHarness: ChatHarness;
  }
}

window.chatHarness = harness;
document.getElementById('ready')!.textContent = 'ready';
