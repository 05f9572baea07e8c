import { useEffect, useRef, useState, type FormEvent } from 'react';
import { activateChatRealtime } from '../../chat/chatRealtime';
import { Camera, Mic, MessageSquarePlus, Square, X, Zap } from 'lucide-react';
import { copyBackendPortFromHost } from '../../api/backendVerification';
import { useAuthStore } from '../../api/authStore';
import { hostAdapter, isDesktop } from '../../host/hostAdapter';
import { translate } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { connect, disconnect } from '../../realtime/channel';
import { Toaster } from '../../components/Toaster';
import { formatElapsed } from '../../voice/recordingLimits';
import { VOICE_LANGUAGES, type VoiceLanguage } from '../../voice/voiceLanguage';
import { useVoiceInput, voiceInputErrorText } from '../../voice/voiceInputStore';
import { sendThroughChat } from './quickSend';
import './QuickActionApp.css';

const LANGUAGE_LABELS: Record<VoiceLanguage, string> = {
  ui: '',
  'zh-TW': '繁體中文',
  'zh-CN': '简体中文',
  'en-US': 'English',
  'ja-JP': '日本語',
  auto: '',
};

function languageLabel(language: VoiceLanguage): string {
  if (language === 'ui') return translate('voiceLangFollowUi');
  if (language === 'auto') return translate('voiceLangAuto');
  return LANGUAGE_LABELS[language];
}

const FOCUS_DELAY_MS = 100;

/** A stand-in for the consciousness orb until it is available to this window. */
function PanelOrb({ level }: { level: number }) {
  return (
    <span
      className="qa-orb"
      aria-hidden
      style={{ transform: `scale(${1 + level * 0.25})` }}
      data-testid="qa-orb"
    />
  );
}

/** The quick-action window (`?window=quick-action`). */
export function QuickActionApp() {
  useLanguage();
  const [open, setOpen] = useState(true);
  const [text, setText] = useState('');
  const inputRef = useRef<HTMLInputElement>(null);
  const status = useVoiceInput((s) => s.status);
  const engine = useVoiceInput((s) => s.engine);
  const language = useVoiceInput((s) => s.language);
  const error = useVoiceInput((s) => s.error);
  const browserEngineFailed = useVoiceInput((s) => s.browserEngineFailed);
  const elapsedMs = useVoiceInput((s) => s.elapsedMs);
  const level = useVoiceInput((s) => s.level);
  const download = useVoiceInput((s) => s.download);
  const autoFallback = useVoiceInput((s) => s.autoFallback);

  // Start: port from the host (desktop, no verification), session, then the realtime channel.
  useEffect(() => {
    let cancelled = false;
    // The panel speaks the server's chat protocol and sees its message confirmed, like the main window.
    const deactivateChat = activateChatRealtime();
    const begin = async () => {
      if (isDesktop) await copyBackendPortFromHost();
      await useAuthStore.getState().checkAuth();
      if (!cancelled && (isDesktop || useAuthStore.getState().isAuthenticated)) connect();
    };
    void begin();
    return () => {
      cancelled = true;
      useVoiceInput.getState().cancel();
      disconnect();
      deactivateChat();
    };
  }, []);

  // Focus the field at start and shortly after the window gains focus; losing focus cancels voice input.
  useEffect(() => {
    inputRef.current?.focus();
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onFocus = () => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => inputRef.current?.focus(), FOCUS_DELAY_MS);
    };
    const onBlur = () => useVoiceInput.getState().cancel();
    window.addEventListener('focus', onFocus);
    window.addEventListener('blur', onBlur);
    return () => {
      if (timer !== null) clearTimeout(timer);
      window.removeEventListener('focus', onFocus);
      window.removeEventListener('blur', onBlur);
    };
  }, []);

  useEffect(() => {
    const pending = hostAdapter.onEvent('toggle-voice-mode', () => useVoiceInput.getState().toggle());
    return () => void pending.then((off) => off()).catch(() => undefined);
  }, []);

  // Recognised text goes into the field.
  useEffect(
    () =>
      useVoiceInput.subscribe((state, previous) => {
        if (state.result && state.result !== previous.result) setText(state.result.text);
      }),
    [],
  );

  const hide = () => {
    if (isDesktop) void hostAdapter.windowAction('hide').catch(() => undefined);
    else setOpen(false);
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      useVoiceInput.getState().cancel();
      if (isDesktop) void hostAdapter.windowAction('hide').catch(() => undefined);
      else setOpen(false);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const message = text.trim();
    if (!message) return;
    void sendThroughChat(message);
    setText('');
    useVoiceInput.getState().cancel();
    hide();
  };

  if (!open) {
    return (
      <button type="button" className="qa-launcher" onClick={() => setOpen(true)} data-testid="qa-launcher">
        <Zap size={16} aria-hidden /> {translate('qa_quickActions')}
      </button>
    );
  }

  const recording = status === 'recording';
  const voiceLabel = recording ? translate('qa_voiceStop') : translate('qa_voiceInput');
  const toggleVoice = () => useVoiceInput.getState().toggle();

  return (
    <div className={isDesktop ? 'qa-window' : 'qa-backdrop'}>
      <section
        className="qa-panel"
        aria-label={translate('qa_quickActions')}
        data-testid="quick-action-panel"
      >
        <header className="qa-header">
          <PanelOrb level={level} />
          <h1 className="qa-title">{translate('qa_quickActions')}</h1>
          <div className="qa-engines" role="group" aria-label={translate('voice')}>
            {(['browser', 'server'] as const).map((kind) => (
              <button
                key={kind}
                type="button"
                className="qa-chip"
                aria-pressed={engine === kind}
                data-testid={`qa-engine-${kind}`}
                onClick={() => useVoiceInput.getState().setEngine(kind)}
              >
                {translate(kind === 'browser' ? 'qa_voiceLocal' : 'qa_voiceCloud')}
              </button>
            ))}
          </div>
          <select
            className="qa-language"
            aria-label={translate('voiceLang')}
            title={translate('voiceLang')}
            value={language}
            data-testid="qa-voice-language"
            onChange={(event) => useVoiceInput.getState().setLanguage(event.target.value as VoiceLanguage)}
          >
            {VOICE_LANGUAGES.map((code) => (
              <option key={code} value={code}>
                {languageLabel(code)}
              </option>
            ))}
          </select>
          <button type="button" className="qa-icon-button" aria-label={translate('qa_close')} onClick={hide}>
            <X size={16} aria-hidden />
          </button>
        </header>

        <form className="qa-ask" onSubmit={submit}>
          <input
            ref={inputRef}
            className="qa-input"
            type="text"
            value={text}
            placeholder={translate('qa_askPlaceholder')}
            aria-label={translate('qa_askPlaceholder')}
            data-testid="qa-input"
            onChange={(event) => setText(event.target.value)}
          />
          <button
            type="button"
            className={`qa-icon-button qa-mic${recording ? ' qa-mic--on' : ''}`}
            title={`${translate('qa_voiceInput')} (Alt+V)`}
            aria-label={`${translate('qa_voiceInput')} (Alt+V)`}
            aria-pressed={recording}
            data-testid="qa-mic"
            onClick={toggleVoice}
          >
            {recording ? <Square size={16} aria-hidden /> : <Mic size={16} aria-hidden />}
          </button>
        </form>

        <div className="qa-voice" data-testid="qa-voice-status" data-status={status} aria-live="polite">
          {recording && (
            <>
              <span>{translate('qa_voiceListening')}</span>
              <span className="qa-elapsed">{formatElapsed(elapsedMs)}</span>
              <span className="qa-meter" aria-hidden>
                <span className="qa-meter__fill" style={{ width: `${Math.round(level * 100)}%` }} />
              </span>
            </>
          )}
          {status === 'transcribing' && <span>{translate('qa_voiceTranscribing')}</span>}
          {status === 'downloading' && (
            <span className="qa-download" data-testid="qa-download">
              <span>{translate('qa_voiceDownloading')}</span>
              <span className="qa-progress" role="progressbar" aria-valuenow={download?.progress ?? 0}>
                <span className="qa-progress__fill" style={{ width: `${download?.progress ?? 0}%` }} />
              </span>
              <span className="qa-elapsed">
                {download?.downloadedMb != null && download.sizeMb != null
                  ? `${download.downloadedMb} / ${download.sizeMb} MB`
                  : `${Math.round(download?.progress ?? 0)}%`}
              </span>
            </span>
          )}
          {error && (status === 'error' || status === 'unsupported') && (
            <span className="qa-error" role="alert" data-testid="qa-voice-error">
              {voiceInputErrorText(error)}
            </span>
          )}
          {browserEngineFailed &&
            engine === 'browser' &&
            (status === 'error' || status === 'unsupported') && (
              <button
                type="button"
                className="qa-link"
                data-testid="qa-switch-cloud"
                onClick={() => useVoiceInput.getState().setEngine('server')}
              >
                {translate('qa_voiceSwitchCloud')}
              </button>
            )}
          {autoFallback && engine === 'browser' && recording && (
            <span className="qa-hint">{translate('voiceLangAutoBrowser')}</span>
          )}
        </div>

        <div className="qa-actions">
          <button
            type="button"
            className="qa-action"
            data-testid="qa-screenshot"
            onClick={() => void hostAdapter.emitEvent('screenshot-analyze', null).catch(() => undefined)}
          >
            <Camera size={16} aria-hidden /> {translate('qa_screenshotAnalysis')}
          </button>
          <button type="button" className="qa-action" data-testid="qa-voice" onClick={toggleVoice}>
            {recording ? <Square size={16} aria-hidden /> : <Mic size={16} aria-hidden />} {voiceLabel}
          </button>
          <button
            type="button"
            className="qa-action"
            data-testid="qa-new-conversation"
            onClick={() => void sendThroughChat(translate('qa_greeting'), true)}
          >
            <MessageSquarePlus size={16} aria-hidden /> {translate('qa_newConversation')}
          </button>
        </div>

        <div className="qa-notifications">
          <p>{translate('qa_noNotifications')}</p>
          <p className="qa-hint">{translate('qa_enterSendEscClose')}</p>
        </div>

        <footer className="qa-footer">{translate('qa_exploreMode')}</footer>
      </section>
      <Toaster />
    </div>
  );
}
