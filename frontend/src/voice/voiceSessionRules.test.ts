import { describe, expect, it } from 'vitest';
import {
  applyVoiceMessage,
  beginSession,
  displayedTranscript,
  initialVoiceSession,
  newSessionId,
  stopSession,
  type VoiceSessionState,
} from './voiceSessionRules';

function feed(state: VoiceSessionState, ...messages: unknown[]) {
  const effects = [];
  for (const message of messages) {
    const applied = applyVoiceMessage(state, message);
    state = applied.state;
    effects.push(...applied.effects);
  }
  return { state, effects };
}

const started = () =>
  feed(beginSession(initialVoiceSession, 's1'), { type: 'voice_started', session: 's1' }).state;

describe('voice session rules', () => {
  it('becomes active on voice_started of its own session only', () => {
    const connecting = beginSession(initialVoiceSession, 's1');
    expect(feed(connecting, { type: 'voice_started', session: 'other' }).state.status).toBe('connecting');
    expect(started().status).toBe('active');
  });

  it('ignores every message of another session', () => {
    const state = started();
    const { state: after, effects } = feed(
      state,
      { type: 'voice_response_audio', session: 'x', audio: 'AAAA' },
      { type: 'voice_event', session: 'x', event: 'user_speaking' },
      { type: 'voice_error', session: 'x', message: 'boom' },
      { type: 'voice_transcript', session: 'x', text: 'hi', is_final: true },
    );
    expect(after).toBe(state);
    expect(effects).toEqual([]);
  });

  it('collects deltas and transcripts per item in arrival order', () => {
    const { state } = feed(
      started(),
      { type: 'voice_transcript', session: 's1', item: 'u1', text: 'hello', is_final: false },
      { type: 'voice_response_text', session: 's1', item: 'a1', text: 'I heard' },
      { type: 'voice_transcript', session: 's1', item: 'u1', text: 'hello world', is_final: true },
      { type: 'voice_response_text', session: 's1', item: 'a1', text: ' you.' },
    );
    expect(state.items).toEqual([
      { id: 'u1', text: 'hello world' },
      { id: 'a1', text: 'I heard you.' },
    ]);
    expect(displayedTranscript(state)).toBe('hello world I heard you.');
  });

  it('numbers unnamed items, and a final transcript ends the unnamed item', () => {
    const { state } = feed(
      started(),
      { type: 'voice_response_text', session: 's1', text: 'one' },
      { type: 'voice_response_text', session: 's1', text: ' more' },
      { type: 'voice_transcript', session: 's1', text: 'One more.', is_final: true },
      { type: 'voice_response_text', session: 's1', text: 'two' },
    );
    expect(state.items).toEqual([
      { id: '#1', text: 'One more.' },
      { id: '#2', text: 'two' },
    ]);
  });

  it('barge-in: user_speaking stops playback at once, user_stopped clears the notice', () => {
    let { state, effects } = feed(started(), { type: 'voice_response_audio', session: 's1', audio: 'AAAA' });
    expect(effects).toEqual([{ kind: 'play', audio: 'AAAA' }]);
    ({ state, effects } = feed(state, { type: 'voice_event', session: 's1', event: 'user_speaking' }));
    expect(state.userSpeaking).toBe(true);
    expect(effects).toEqual([{ kind: 'stopPlayback' }]);
    expect(
      feed(state, { type: 'voice_event', session: 's1', event: 'user_stopped' }).state.userSpeaking,
    ).toBe(false);
  });

  it.each([
    [{ type: 'voice_error', session: 's1', message: 'the model is busy' }, 'the model is busy'],
    [{ type: 'voice_event', session: 's1', event: 'error', error: 'boom' }, 'boom'],
    // Without a text error or message: the generic start failure.
    [{ type: 'voice_error', session: 's1' }, '無法開始語音對話'],
  ])('ends with an error on %j', (message, text) => {
    const { state, effects } = feed(started(), message);
    expect(state).toMatchObject({ status: 'idle', session: null, error: text });
    expect(effects).toEqual([{ kind: 'end' }]);
  });

  it('voice_ended of the running session stores its transcript and returns to idle', () => {
    const { state, effects } = feed(started(), {
      type: 'voice_ended',
      session: 's1',
      transcript: 'User: hi',
    });
    expect(state).toMatchObject({ status: 'idle', session: null, endedTranscript: 'User: hi' });
    expect(effects).toEqual([{ kind: 'end' }]);
  });

  it('a late voice_ended of a stopped session delivers its transcript but leaves the new session running', () => {
    let state = stopSession(started());
    state = feed(beginSession(state, 's2'), { type: 'voice_started', session: 's2' }).state;
    const { state: after, effects } = feed(state, {
      type: 'voice_ended',
      session: 's1',
      transcript: 'old talk',
    });
    expect(after).toMatchObject({ status: 'active', session: 's2', endedTranscript: 'old talk' });
    expect(effects).toEqual([]);
    // Accepted once; a voice_ended of a session that was never stopped here is ignored.
    expect(feed(after, { type: 'voice_ended', session: 's1', transcript: 'again' }).state).toBe(after);
    expect(feed(after, { type: 'voice_ended', session: 'zz', transcript: 'x' }).state).toBe(after);
  });

  it('a new start clears transcripts and errors', () => {
    const used = { ...started(), error: 'x', endedTranscript: 'old', items: [{ id: 'a', text: 'b' }] };
    expect(beginSession(used, 's9')).toMatchObject({
      status: 'connecting',
      session: 's9',
      error: null,
      endedTranscript: '',
      items: [],
    });
  });

  it('makes distinct session ids', () => {
    expect(newSessionId()).not.toBe(newSessionId());
  });
});
