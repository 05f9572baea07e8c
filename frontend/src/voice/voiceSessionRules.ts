// The rules of the real-time voice conversation, free of audio and sockets:
// which server messages apply, how transcripts are collected, and what the
// controller must do in response.

import { formatApiError } from '../api/formatApiError';
import { translate } from '../i18n';
import { isRecord } from '../util/storage';

export type VoiceStatus = 'idle' | 'connecting' | 'active';

export interface TranscriptItem {
  id: string;
  text: string;
}

export interface VoiceSessionState {
  status: VoiceStatus;
  /** The session running now (connecting or active), else null. */
  session: string | null;
  /** Sessions stopped by the user whose `voice_ended` may still arrive. */
  stopped: readonly string[];
  userSpeaking: boolean;
  items: readonly TranscriptItem[];
  /** The unnamed item that further unnamed texts extend, if any. */
  openUnnamed: string | null;
  unnamedCount: number;
  /** The transcript that the last `voice_ended` delivered. */
  endedTranscript: string;
  error: string | null;
}

export const initialVoiceSession: VoiceSessionState = {
  status: 'idle',
  session: null,
  stopped: [],
  userSpeaking: false,
  items: [],
  openUnnamed: null,
  unnamedCount: 0,
  endedTranscript: '',
  error: null,
};

/** What the controller does after a message was applied. */
export type VoiceEffect =
  | { kind: 'play'; audio: string }
  | { kind: 'stopPlayback' }
  /** End the session: release microphone, playback and audio graph. */
  | { kind: 'end' };

export interface Applied {
  state: VoiceSessionState;
  effects: VoiceEffect[];
}

// The stopped sessions remembered for their late `voice_ended`.
const MAX_STOPPED = 8;

export function newSessionId(): string {
  const cryptoApi = globalThis.crypto as Crypto | undefined;
  if (cryptoApi && typeof cryptoApi.randomUUID === 'function') return cryptoApi.randomUUID();
  let random = '';
  for (let i = 0; i < 10; i++) random += Math.floor(Math.random() * 36).toString(36);
  return `${Date.now().toString(36)}-${random}`;
}

/** Start: a fresh session, transcripts and errors cleared, state `connecting`. */
export function beginSession(state: VoiceSessionState, session: string): VoiceSessionState {
  return {
    ...state,
    status: 'connecting',
    session,
    userSpeaking: false,
    items: [],
    openUnnamed: null,
    unnamedCount: 0,
    endedTranscript: '',
    error: null,
  };
}

/** Stop by the user: its later `voice_ended` is still accepted. */
export function stopSession(state: VoiceSessionState): VoiceSessionState {
  const stopped = state.session ? [...state.stopped, state.session].slice(-MAX_STOPPED) : state.stopped;
  return { ...state, status: 'idle', session: null, stopped, userSpeaking: false };
}

/** The session ends with an error (it stays on screen; another start is possible). */
export function failSession(state: VoiceSessionState, error: string): VoiceSessionState {
  return { ...stopSession(state), stopped: state.stopped, error };
}

export function serverErrorText(message: Record<string, unknown>): string {
  if (typeof message.error === 'string' || typeof message.message === 'string') {
    return formatApiError(message, 0);
  }
  return translate('voiceErrStart');
}

function addText(
  state: VoiceSessionState,
  itemId: unknown,
  text: string,
  mode: 'append' | 'final',
): VoiceSessionState {
  let { openUnnamed, unnamedCount } = state;
  let id: string;
  if (typeof itemId === 'string' && itemId) {
    id = itemId;
  } else if (openUnnamed !== null) {
    id = openUnnamed;
  } else {
    unnamedCount += 1;
    id = `#${unnamedCount}`;
    openUnnamed = id;
  }
  const index = state.items.findIndex((item) => item.id === id);
  const items = [...state.items];
  if (index < 0) {
    items.push({ id, text });
  } else {
    items[index] = { id, text: mode === 'final' ? text : items[index].text + text };
  }
  // A final transcript closes an unnamed item: the next unnamed text starts another.
  if (mode === 'final' && id === openUnnamed) openUnnamed = null;
  return { ...state, items, openUnnamed, unnamedCount };
}

/** The displayed answer transcript: the items in arrival order, joined by spaces. */
export function displayedTranscript(state: VoiceSessionState): string {
  const live = state.items
    .map((item) => item.text.trim())
    .filter(Boolean)
    .join(' ');
  return live || state.endedTranscript;
}

export function applyVoiceMessage(state: VoiceSessionState, message: unknown): Applied {
  const none: Applied = { state, effects: [] };
  if (!isRecord(message) || typeof message.type !== 'string') return none;
  const session = message.session;
  const current = state.session !== null && session === state.session;

  if (message.type === 'voice_ended') {
    const transcript = typeof message.transcript === 'string' ? message.transcript : '';
    if (current) {
      const ended = stopSession(state);
      return {
        state: { ...ended, stopped: state.stopped, endedTranscript: transcript || state.endedTranscript },
        effects: [{ kind: 'end' }],
      };
    }
    if (typeof session === 'string' && state.stopped.includes(session)) {
      // An earlier session's record arrives late: keep it, leave the running session alone.
      return {
        state: {
          ...state,
          stopped: state.stopped.filter((s) => s !== session),
          endedTranscript: transcript || state.endedTranscript,
        },
        effects: [],
      };
    }
    return none;
  }

  if (!current) return none;

  switch (message.type) {
    case 'voice_started':
      return state.status === 'connecting' ? { state: { ...state, status: 'active' }, effects: [] } : none;
    case 'voice_response_audio':
      return typeof message.audio === 'string' && message.audio
        ? { state, effects: [{ kind: 'play', audio: message.audio }] }
        : none;
    case 'voice_response_text':
      return typeof message.text === 'string'
        ? { state: addText(state, message.item, message.text, 'append'), effects: [] }
        : none;
    case 'voice_transcript':
      return typeof message.text === 'string'
        ? {
            state: addText(state, message.item, message.text, message.is_final === true ? 'final' : 'append'),
            effects: [],
          }
        : none;
    case 'voice_event':
      if (message.event === 'user_speaking') {
        return { state: { ...state, userSpeaking: true }, effects: [{ kind: 'stopPlayback' }] };
      }
      if (message.event === 'user_stopped') return { state: { ...state, userSpeaking: false }, effects: [] };
      if (message.event === 'error') {
        return { state: failSession(state, serverErrorText(message)), effects: [{ kind: 'end' }] };
      }
      return none;
    case 'voice_error':
      return { state: failSession(state, serverErrorText(message)), effects: [{ kind: 'end' }] };
    default:
      return none;
  }
}
