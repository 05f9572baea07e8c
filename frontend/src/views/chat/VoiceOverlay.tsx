import { useEffect, useRef } from 'react';
import { Mic, MicOff, X } from 'lucide-react';
import { translate } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { useVoiceConversation } from '../../voice/voiceConversationStore';
import { displayedTranscript } from '../../voice/voiceSessionRules';
import './VoiceOverlay.css';

export interface VoiceOverlayProps {
  open: boolean;
  onClose(): void;
}

/** The real-time voice conversation, full screen. Escape or the close button stops and closes. */
export function VoiceOverlay({ open, onClose }: VoiceOverlayProps) {
  useLanguage();
  const status = useVoiceConversation((s) => s.status);
  const userSpeaking = useVoiceConversation((s) => s.userSpeaking);
  const playing = useVoiceConversation((s) => s.playing);
  const error = useVoiceConversation((s) => s.error);
  const transcript = useVoiceConversation((s) => displayedTranscript(s));
  const bargeIns = useVoiceConversation((s) => s.bargeIns);
  const framesSent = useVoiceConversation((s) => s.framesSent);
  const transcriptRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      useVoiceConversation.getState().stop();
      onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, onClose]);

  // Closing the overlay, or leaving the page, ends the conversation.
  useEffect(() => {
    if (!open) return;
    return () => useVoiceConversation.getState().dispose();
  }, [open]);

  useEffect(() => {
    const box = transcriptRef.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [transcript]);

  if (!open) return null;

  const running = status !== 'idle';
  const phase =
    status === 'connecting'
      ? 'connecting'
      : !running
        ? 'idle'
        : userSpeaking
          ? 'user'
          : playing
            ? 'ai'
            : 'listening';
  const label =
    phase === 'connecting'
      ? translate('voiceConnecting')
      : phase === 'ai'
        ? translate('voiceAiSpeaking')
        : phase === 'user'
          ? translate('voiceUserSpeaking')
          : phase === 'listening'
            ? translate('voiceListening')
            : '';

  const close = () => {
    useVoiceConversation.getState().stop();
    onClose();
  };

  return (
    <div
      className="voice-overlay"
      role="dialog"
      aria-modal="true"
      aria-label={translate('voiceConversation')}
      data-testid="voice-overlay"
      data-status={status}
      data-playing={playing ? 'true' : 'false'}
      data-barge-ins={bargeIns}
      data-frames-sent={framesSent}
    >
      <button type="button" className="voice-overlay__close" onClick={close} aria-label={translate('close')}>
        <X size={20} aria-hidden />
      </button>
      <h2 className="voice-overlay__title">{translate('voiceConversation')}</h2>
      <div className={`voice-overlay__circle voice-overlay__circle--${phase}`} aria-hidden>
        {running ? <Mic size={40} /> : <MicOff size={40} />}
      </div>
      <p className="voice-overlay__state" role="status" data-testid="voice-state">
        {label}
      </p>
      {error && (
        <p className="voice-overlay__error" role="alert" data-testid="voice-error">
          {error}
        </p>
      )}
      <div
        className="voice-overlay__transcript"
        ref={transcriptRef}
        data-testid="voice-transcript"
        aria-live="polite"
      >
        {transcript}
      </div>
      <button
        type="button"
        className={`voice-overlay__toggle${running ? ' voice-overlay__toggle--end' : ''}`}
        data-testid="voice-toggle"
        onClick={() => {
          const voice = useVoiceConversation.getState();
          if (running) voice.stop();
          else void voice.start();
        }}
      >
        {running ? translate('voiceEnd') : translate('voiceStart')}
      </button>
    </div>
  );
}
