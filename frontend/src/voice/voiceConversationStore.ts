// The real-time voice conversation: microphone → `voice_audio` frames over the
// realtime channel, answer audio → gap-free playback, transcripts and the
// session rules of voiceSessionRules.

import { create } from 'zustand';
import { getLanguage, translate } from '../i18n';
import { isConnected, on, onConnectionReset, sendWebSocketOnly } from '../realtime/channel';
import { reportVoiceActivity } from '../stores/voiceActivity';
import {
  microphoneFailure,
  openMicrophone,
  startCapture,
  type MicCapture,
  type MicrophoneFailure,
} from './micCapture';
import { encodePcmFrame, rms, VOICE_SAMPLE_RATE } from './pcm';
import { PcmPlayer } from './pcmPlayer';
import {
  applyVoiceMessage,
  beginSession,
  failSession,
  initialVoiceSession,
  newSessionId,
  stopSession,
  type VoiceEffect,
  type VoiceSessionState,
} from './voiceSessionRules';

export const VOICE_NAME = 'alloy';

/** The text that names why the microphone could not be opened. */
const MICROPHONE_FAILURE_KEYS: Record<MicrophoneFailure, Parameters<typeof translate>[0]> = {
  denied: 'voiceErrMicDenied',
  noDevice: 'voiceErrNoMic',
  busy: 'voiceErrMicBusy',
  unavailable: 'voiceErrMicUnavailable',
  other: 'voiceErrStart',
};

const SERVER_TYPES = [
  'voice_started',
  'voice_response_audio',
  'voice_response_text',
  'voice_transcript',
  'voice_event',
  'voice_ended',
  'voice_error',
] as const;

interface VoiceConversationState extends VoiceSessionState {
  /** Answer audio is sounding. */
  playing: boolean;
  /** Times the user's speech cut the answer short. */
  bargeIns: number;
  framesSent: number;
  start: () => Promise<void>;
  stop: () => void;
  /** Stops and lets go of the realtime subscriptions (the overlay closed). */
  dispose: () => void;
}

let capture: MicCapture | null = null;
let player: PcmPlayer | null = null;
let attempt = 0;
let unsubscribe: Array<() => void> = [];

export const useVoiceConversation = create<VoiceConversationState>()((set, get) => {
  const rules = (): VoiceSessionState => get();

  function releaseAudio(): void {
    capture?.stop();
    capture = null;
    player?.close();
    player = null;
    set({ playing: false });
    reportVoiceActivity(0, 'idle');
  }

  function run(effects: VoiceEffect[]): void {
    for (const effect of effects) {
      if (effect.kind === 'play') {
        player?.enqueue(effect.audio);
      } else if (effect.kind === 'stopPlayback') {
        if (player?.isPlaying) set((s) => ({ bargeIns: s.bargeIns + 1 }));
        player?.stop();
      } else {
        attempt += 1;
        releaseAudio();
      }
    }
  }

  function subscribe(): void {
    if (unsubscribe.length) return;
    unsubscribe = SERVER_TYPES.map((type) =>
      on(type, (message) => {
        const applied = applyVoiceMessage(rules(), message);
        if (applied.state !== rules()) set(applied.state);
        run(applied.effects);
      }),
    );
    unsubscribe.push(
      onConnectionReset(() => {
        if (rules().status === 'idle') return;
        attempt += 1;
        set(failSession(rules(), translate('voiceErrConnectionLost')));
        releaseAudio();
      }),
    );
  }

  function fail(text: string): void {
    attempt += 1;
    set(failSession(rules(), text));
    releaseAudio();
  }

  return {
    ...initialVoiceSession,
    playing: false,
    bargeIns: 0,
    framesSent: 0,

    async start() {
      if (rules().session) get().stop();
      const mine = ++attempt;
      releaseAudio();
      subscribe();
      const session = newSessionId();
      set({ ...beginSession(rules(), session), bargeIns: 0, framesSent: 0 });
      if (!isConnected()) {
        fail(translate('voiceErrNotConnected'));
        return;
      }

      player = new PcmPlayer({
        onLevel: (level) => {
          set({ playing: true });
          reportVoiceActivity(level, 'ai');
        },
        onIdle: () => {
          set({ playing: false });
          reportVoiceActivity(0, 'idle');
        },
      });
      try {
        player.prepare();
      } catch {
        fail(translate('voiceErrStart'));
        return;
      }

      let stream: MediaStream;
      try {
        stream = await openMicrophone({
          channelCount: 1,
          sampleRate: VOICE_SAMPLE_RATE,
          echoCancellation: true,
        });
      } catch (err) {
        if (mine === attempt) fail(translate(MICROPHONE_FAILURE_KEYS[microphoneFailure(err)]));
        return;
      }
      if (mine !== attempt) {
        for (const track of stream.getTracks()) track.stop();
        return;
      }

      try {
        capture = startCapture(stream, (block) => {
          if (mine !== attempt) return;
          reportVoiceActivity(Math.min(1, rms(block) * 3), 'user');
          const state = rules();
          if (state.status !== 'active' || state.session !== session) return;
          if (sendWebSocketOnly({ type: 'voice_audio', audio: encodePcmFrame(block), session })) {
            set((s) => ({ framesSent: s.framesSent + 1 }));
          }
        });
      } catch {
        for (const track of stream.getTracks()) track.stop();
        fail(translate('voiceErrStart'));
        return;
      }

      if (!sendWebSocketOnly({ type: 'voice_start', voice: VOICE_NAME, session, locale: getLanguage() })) {
        fail(translate('voiceErrNotConnected'));
      }
    },

    stop() {
      const { session } = rules();
      attempt += 1;
      if (session) sendWebSocketOnly({ type: 'voice_stop', session });
      set(stopSession(rules()));
      releaseAudio();
    },

    dispose() {
      get().stop();
      for (const off of unsubscribe) off();
      unsubscribe = [];
    },
  };
});
