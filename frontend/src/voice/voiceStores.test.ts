import '../test/desktop';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setBackendVerifiedReady } from '../api/client';
import { ensureLanguageLoaded, setLanguage, translate } from '../i18n';
import { connect, disconnect, isConnected, realtime } from '../realtime/channel';
import { startChatBackend, type ChatBackend } from '../test/chatBackend';
import { waitUntil } from '../test/servers';
import { useVoiceConversation } from './voiceConversationStore';
import { useVoiceInput, voiceInputErrorText, VOICE_ERRORS } from './voiceInputStore';

// The voice stores when the microphone or the connection fails: each failure
// says its cause, and nothing of a finished session keeps listening.

let backend: ChatBackend;
let getUserMedia: ReturnType<typeof vi.fn>;

class FakeAudioContext {
  sampleRate = 24_000;
  currentTime = 0;
  resume = () => Promise.resolve();
  close = () => Promise.resolve();
}

function micFails(name: string): void {
  getUserMedia.mockImplementation(() => Promise.reject(new DOMException('no', name)));
}

beforeEach(async () => {
  getUserMedia = vi.fn();
  Object.defineProperty(navigator, 'mediaDevices', {
    configurable: true,
    value: { getUserMedia },
  });
  vi.stubGlobal('AudioContext', FakeAudioContext);
  backend = await startChatBackend();
  localStorage.setItem('backend_port', String(backend.http.port));
  setBackendVerifiedReady(true);
  connect();
  await waitUntil(() => isConnected());
});

afterEach(async () => {
  useVoiceConversation.getState().dispose();
  useVoiceInput.getState().cancel();
  disconnect();
  vi.unstubAllGlobals();
  setLanguage('zh-TW');
  await backend.close();
});

const conversation = () => useVoiceConversation.getState();

describe('the voice conversation', () => {
  it.each([
    ['NotAllowedError', 'voiceErrMicDenied'],
    ['NotFoundError', 'voiceErrNoMic'],
    ['NotReadableError', 'voiceErrMicBusy'],
    ['TypeError', 'voiceErrStart'],
  ] as const)('a microphone that fails with %s says %s and sends no start', async (name, key) => {
    micFails(name);
    await conversation().start();
    expect(conversation()).toMatchObject({ status: 'idle', error: translate(key) });
    expect(backend.received().filter((f) => f.type === 'voice_start')).toEqual([]);
  });

  it('fails to start without audio output and says so', async () => {
    vi.stubGlobal('AudioContext', undefined);
    await conversation().start();
    expect(conversation().error).toBe(translate('voiceErrStart'));
    expect(getUserMedia).not.toHaveBeenCalled();
  });

  it('ends with "connection lost" when the connection drops while starting', async () => {
    let granted: (stream: MediaStream) => void = () => undefined;
    const track = { stop: vi.fn() };
    getUserMedia.mockImplementation(() => new Promise((resolve) => (granted = resolve)));
    const starting = conversation().start();
    await waitUntil(() => getUserMedia.mock.calls.length === 1);
    expect(conversation().status).not.toBe('idle');
    backend.dropSocket();
    await waitUntil(() => conversation().error === translate('voiceErrConnectionLost'));
    expect(conversation().status).toBe('idle');
    // The microphone granted late is let go at once.
    granted({ getTracks: () => [track] } as unknown as MediaStream);
    await starting;
    expect(track.stop).toHaveBeenCalled();
  });

  it('leaves no realtime handler behind once disposed', async () => {
    const channel = realtime as unknown as {
      handlers: Map<string, Set<unknown>>;
      resetListeners: Set<unknown>;
    };
    const held = () =>
      [...channel.handlers.values()].reduce((sum, set) => sum + set.size, 0) + channel.resetListeners.size;
    conversation().dispose();
    const before = held();
    micFails('NotAllowedError');
    await conversation().start();
    expect(held()).toBeGreaterThan(before);
    conversation().dispose();
    expect(held()).toBe(before);
  });
});

describe('voice input', () => {
  it.each([
    ['NotAllowedError', VOICE_ERRORS.micDenied],
    ['NotFoundError', VOICE_ERRORS.noMicrophone],
    ['NotReadableError', VOICE_ERRORS.micBusy],
  ])('a microphone that fails with %s gives "%s"', async (name, error) => {
    useVoiceInput.setState({ engine: 'server' });
    backend.override = (req, res) => {
      if (req.path === '/api/voice/status') return (res.writeHead(200).end('{"loaded": true}'), true);
      return false;
    };
    vi.stubGlobal(
      'MediaRecorder',
      Object.assign(function MediaRecorder() {}, { isTypeSupported: () => true }),
    );
    micFails(name);
    await useVoiceInput.getState().start();
    expect(useVoiceInput.getState()).toMatchObject({ status: 'error', error });
  });

  it('shows its errors in the interface language, the English ones only in English', async () => {
    setLanguage('zh-TW');
    expect(voiceInputErrorText(VOICE_ERRORS.startFailed)).toBe('無法開始錄音');
    expect(voiceInputErrorText(VOICE_ERRORS.speechError + 'network')).toBe('語音辨識錯誤：network');
    setLanguage('en');
    await ensureLanguageLoaded('en');
    expect(voiceInputErrorText(VOICE_ERRORS.startFailed)).toBe('Failed to start recording');
    expect(voiceInputErrorText(VOICE_ERRORS.micDenied)).toBe('Microphone permission denied');
  });

  it('lets go of the microphone and its timer when cancelled', async () => {
    const track = { stop: vi.fn() };
    getUserMedia.mockResolvedValue({ getTracks: () => [track] });
    const recognition = { start: vi.fn(), stop: vi.fn(), abort: vi.fn() };
    vi.stubGlobal(
      'SpeechRecognition',
      vi.fn(function SpeechRecognition() {
        return recognition;
      }),
    );
    useVoiceInput.setState({ engine: 'browser' });
    const clear = vi.spyOn(globalThis, 'clearInterval');
    await useVoiceInput.getState().start();
    expect(useVoiceInput.getState().status).toBe('recording');
    useVoiceInput.getState().cancel();
    expect(track.stop).toHaveBeenCalled();
    expect(recognition.abort).toHaveBeenCalled();
    expect(clear).toHaveBeenCalled();
    expect(useVoiceInput.getState().status).toBe('idle');
  });
});
