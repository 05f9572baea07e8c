import { lazy, Suspense, useCallback, useEffect, useState } from 'react';
import { useChatStore } from '../../chat/chatStore';
import { useConversationsStore } from '../../chat/conversationsStore';
import { setCodeRunner } from '../../chat/render/codeRunner';
import { translate, type TranslationKey } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { AUTO_MODEL, useModelsStore } from '../../stores/modelsStore';
import { useChatSettings } from '../../stores/chatSettingsStore';
import { useWorkstationStore } from '../../stores/workstationStore';
import { ErrorBoundary } from '../../components/ErrorBoundary';
import { ChatInput } from './ChatInput';
import { ContextBar } from './ContextBar';
import { MessageList } from './MessageList';
import './chat.css';

// Microphone capture and playback load only when a voice conversation starts.
const VoiceOverlay = lazy(() => import('./VoiceOverlay').then((m) => ({ default: m.VoiceOverlay })));

/** The input's voice button asks for the real-time voice conversation through a window event. */
function useVoiceOverlay(): [boolean, () => void] {
  const [open, setOpen] = useState(false);
  useEffect(() => {
    const show = () => setOpen(true);
    window.addEventListener('open-voice-conversation', show);
    return () => window.removeEventListener('open-voice-conversation', show);
  }, []);
  const close = useCallback(() => setOpen(false), []);
  return [open, close];
}

const SUGGESTIONS: ReadonlyArray<[TranslationKey, TranslationKey]> = [
  ['welcomeCapabilities', 'welcomeCapabilitiesMsg'],
  ['welcomeSearchAI', 'welcomeSearchAIMsg'],
  ['welcomeWriteCode', 'welcomeWriteCodeMsg'],
  ['welcomeCurrentTime', 'welcomeCurrentTimeMsg'],
];

async function sendSuggestion(key: TranslationKey): Promise<void> {
  const id = await useConversationsStore.getState().createConversation();
  if (!id) return;
  const selected = useModelsStore.getState().selectedModel;
  const s = useChatSettings.getState();
  await useChatStore
    .getState()
    .sendMessage(translate(key), id, selected === AUTO_MODEL ? undefined : selected, [], {
      thinking_mode: s.thinkingMode,
      thinking_intensity: s.thinkingIntensity,
      approval_mode: s.approvalMode,
      mode: s.activeMode,
    });
}

function Welcome() {
  return (
    <section className="welcome" data-testid="welcome">
      <div className="welcome__icon" aria-hidden="true">
        🤖
      </div>
      <h2>{translate('welcomeTitle')}</h2>
      <p>{translate('welcomeSubtitle')}</p>
      <div className="welcome__suggestions">
        {SUGGESTIONS.map(([label, message]) => (
          <button
            key={label}
            type="button"
            className="button button--ghost"
            onClick={() => void sendSuggestion(message)}
          >
            {translate(label)}
          </button>
        ))}
      </div>
    </section>
  );
}

// The Run button of rendered code blocks runs code in the workstation's sandbox.
function useCodeRunner(): void {
  useEffect(() => {
    setCodeRunner((language, code) => useWorkstationStore.getState().executeCode(language, code));
    return () => setCodeRunner(null);
  }, []);
}

export function ChatView() {
  useLanguage();
  useCodeRunner();
  const [voiceOpen, closeVoice] = useVoiceOverlay();
  const conversationId = useConversationsStore((s) => s.currentConvId);
  const empty = useChatStore((s) => s.messages.length === 0 && !s.isStreaming);
  return (
    <div className="chat-view" data-testid="chat-view">
      <ErrorBoundary message={translate('chatRenderError')} resetKey={conversationId}>
        {!conversationId && empty ? <Welcome /> : <MessageList />}
      </ErrorBoundary>
      {conversationId && <ContextBar conversationId={conversationId} />}
      <ChatInput />
      {voiceOpen && (
        <Suspense fallback={null}>
          <VoiceOverlay open onClose={closeVoice} />
        </Suspense>
      )}
    </div>
  );
}
