// Voice input of the quick-action panel: the browser's own speech
// recognition or the server's (model set-up, recording, upload), with the
// silence and length limits, the level meter and the elapsed time.

import { create } from 'zustand';
import { apiFetch, apiUpload, getBaseUrl, prepareApiRequest } from '../api/client';
import { readSseStream } from '../api/sse';
import { getLanguage, translate } from '../i18n';
import { reportVoiceActivity } from '../stores/voiceActivity';
import { isRecord } from '../util/storage';
import { ensureBackendReachable } from './backendReach';
import { createAudioContext, microphoneFailure, openMicrophone, type MicrophoneFailure } from './micCapture';
import { rms } from './pcm';
import { ELAPSED_TICK_MS, RecordingLimits, meterLevel } from './recordingLimits';
import {
  readVoiceLanguage,
  resolveVoiceLanguage,
  writeVoiceLanguage,
  type VoiceEngine,
  type VoiceLanguage,
} from './voiceLanguage';

export type VoiceInputStatus =
  'idle' | 'recording' | 'transcribing' | 'downloading' | 'done' | 'error' | 'unsupported';

export const VOICE_ERRORS = {
  micDenied: 'Microphone permission denied',
  unsupported: 'Browser speech recognition not supported',
  setupFailed: 'Voice model setup failed',
  transcriptionFailed: 'Transcription failed',
  startFailed: 'Failed to start recording',
  speechError: 'Speech error: ',
  noMicrophone: 'No microphone found',
  micBusy: 'The microphone is in use by another program',
  micUnavailable: 'Microphone capture is not available',
} as const;

const MICROPHONE_FAILURES: Record<MicrophoneFailure, string> = {
  denied: VOICE_ERRORS.micDenied,
  noDevice: VOICE_ERRORS.noMicrophone,
  busy: VOICE_ERRORS.micBusy,
  unavailable: VOICE_ERRORS.micUnavailable,
  other: VOICE_ERRORS.startFailed,
};

const ERROR_KEYS: Record<string, Parameters<typeof translate>[0]> = {
  [VOICE_ERRORS.micDenied]: 'voiceErrMicDenied',
  [VOICE_ERRORS.unsupported]: 'voiceInputErrUnsupported',
  [VOICE_ERRORS.setupFailed]: 'voiceInputErrSetup',
  [VOICE_ERRORS.transcriptionFailed]: 'voiceInputErrTranscription',
  [VOICE_ERRORS.startFailed]: 'voiceInputErrStart',
  [VOICE_ERRORS.noMicrophone]: 'voiceErrNoMic',
  [VOICE_ERRORS.micBusy]: 'voiceErrMicBusy',
  [VOICE_ERRORS.micUnavailable]: 'voiceErrMicUnavailable',
};

// Speech recognition's own error names that say what went wrong with the microphone.
const RECOGNITION_ERRORS: Record<string, string> = {
  'not-allowed': VOICE_ERRORS.micDenied,
  'service-not-allowed': VOICE_ERRORS.micDenied,
  'audio-capture': VOICE_ERRORS.noMicrophone,
};

/** A voice input error in the interface's language (the store keeps the fixed English text). */
export function voiceInputErrorText(error: string): string {
  const key = ERROR_KEYS[error];
  if (key) return translate(key);
  if (error.startsWith(VOICE_ERRORS.speechError))
    return translate('voiceInputErrSpeech') + error.slice(VOICE_ERRORS.speechError.length);
  return error;
}

export interface ModelDownload {
  progress: number;
  sizeMb: number | null;
  downloadedMb: number | null;
  model: string;
}

export interface VoiceResult {
  id: number;
  text: string;
}

interface VoiceInputState {
  status: VoiceInputStatus;
  engine: VoiceEngine;
  language: VoiceLanguage;
  error: string | null;
  /** The last error came from the browser engine (the panel then offers the server engine). */
  browserEngineFailed: boolean;
  elapsedMs: number;
  level: number;
  download: ModelDownload | null;
  /** The browser engine chose the interface language because it cannot detect one. */
  autoFallback: boolean;
  /** The latest recognised text; the panel puts it into its field. */
  result: VoiceResult | null;
  setEngine: (engine: VoiceEngine) => void;
  setLanguage: (language: VoiceLanguage) => void;
  start: () => Promise<void>;
  /** Ends recording and recognises what was said. */
  stop: () => void;
  /** Drops everything in flight; nothing is recognised. */
  cancel: () => void;
  /** The `toggle-voice-mode` host event and the panel's button. */
  toggle: () => void;
}

interface SpeechRecognitionAlternativeLike {
  transcript: string;
}
interface SpeechRecognitionResultLike {
  readonly isFinal: boolean;
  readonly length: number;
  [index: number]: SpeechRecognitionAlternativeLike;
}
interface SpeechRecognitionEventLike {
  readonly resultIndex: number;
  readonly results: { readonly length: number; [index: number]: SpeechRecognitionResultLike };
}
interface SpeechRecognitionLike {
  continuous: boolean;
  interimResults: boolean;
  maxAlternatives: number;
  lang: string;
  onresult: ((event: SpeechRecognitionEventLike) => void) | null;
  onerror: ((event: { error: string }) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
  abort(): void;
}
type SpeechRecognitionClass = new () => SpeechRecognitionLike;

export function browserRecognition(): SpeechRecognitionClass | null {
  const w = window as unknown as {
    SpeechRecognition?: SpeechRecognitionClass;
    webkitSpeechRecognition?: SpeechRecognitionClass;
  };
  return w.SpeechRecognition ?? w.webkitSpeechRecognition ?? null;
}

const RECORDER_TYPES = ['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4'];
const RECORDER_SLICE_MS = 250;
const MIN_UPLOAD_BYTES = 1_000;

function recorderType(): string | null {
  if (typeof MediaRecorder === 'undefined') return null;
  return RECORDER_TYPES.find((type) => MediaRecorder.isTypeSupported(type)) ?? null;
}

// Everything of one recording; a cancel or a new start makes it stale.
interface Take {
  id: number;
  stream: MediaStream | null;
  context: AudioContext | null;
  ticker: ReturnType<typeof setInterval> | null;
  recognition: SpeechRecognitionLike | null;
  recorder: MediaRecorder | null;
  finalText: string;
}

let take: Take | null = null;
let takes = 0;
let results = 0;

function isCurrent(t: Take): boolean {
  return take === t;
}

function releaseInput(t: Take): void {
  if (t.ticker !== null) clearInterval(t.ticker);
  t.ticker = null;
  for (const track of t.stream?.getTracks() ?? []) track.stop();
  t.stream = null;
  void t.context?.close().catch(() => undefined);
  t.context = null;
  reportVoiceActivity(0, 'idle');
}

export const useVoiceInput = create<VoiceInputState>()((set, get) => {
  function fail(t: Take, error: string, fromBrowser = false): void {
    if (!isCurrent(t)) return;
    releaseInput(t);
    t.recognition?.abort();
    take = null;
    set({ status: 'error', error, browserEngineFailed: fromBrowser, level: 0, download: null });
  }

  function deliver(t: Take, text: string): void {
    if (!isCurrent(t)) return;
    take = null;
    const trimmed = text.trim();
    set({ status: 'done', level: 0, result: trimmed ? { id: ++results, text: trimmed } : get().result });
  }

  /** Level meter, elapsed time and the two limits, on the microphone stream. */
  function meter(t: Take, stream: MediaStream): void {
    const started = Date.now();
    const limits = new RecordingLimits(started);
    let analyser: AnalyserNode | null = null;
    let samples: Float32Array<ArrayBuffer> | null = null;
    try {
      t.context = createAudioContext();
      analyser = t.context.createAnalyser();
      analyser.fftSize = 2048;
      t.context.createMediaStreamSource(stream).connect(analyser);
      samples = new Float32Array(analyser.fftSize);
    } catch {
      analyser = null; // no meter; the length limit still holds
    }
    t.ticker = setInterval(() => {
      if (!isCurrent(t)) return;
      let value = 0;
      if (analyser && samples) {
        analyser.getFloatTimeDomainData(samples);
        value = rms(samples);
      }
      const level = meterLevel(value);
      reportVoiceActivity(level, 'user');
      const now = Date.now();
      set({ elapsedMs: limits.elapsed(now), level });
      if (limits.observe(value, now)) get().stop();
    }, ELAPSED_TICK_MS);
  }

  async function openInput(t: Take): Promise<MediaStream | null> {
    try {
      const stream = await openMicrophone({ channelCount: 1, echoCancellation: true });
      if (!isCurrent(t)) {
        for (const track of stream.getTracks()) track.stop();
        return null;
      }
      t.stream = stream;
      return stream;
    } catch (err) {
      fail(t, MICROPHONE_FAILURES[microphoneFailure(err)]);
      return null;
    }
  }

  async function startBrowser(t: Take, tag: string): Promise<void> {
    const Recognition = browserRecognition();
    if (!Recognition) {
      take = null;
      set({ status: 'unsupported', error: VOICE_ERRORS.unsupported, browserEngineFailed: true });
      return;
    }
    const stream = await openInput(t);
    if (!stream) return;
    const recognition = new Recognition();
    recognition.continuous = true;
    recognition.interimResults = true;
    recognition.maxAlternatives = 1;
    recognition.lang = tag;
    recognition.onresult = (event) => {
      if (!isCurrent(t)) return;
      for (let i = event.resultIndex; i < event.results.length; i++) {
        const result = event.results[i];
        if (result.isFinal) t.finalText += result[0].transcript;
      }
    };
    recognition.onerror = (event) => {
      const error = RECOGNITION_ERRORS[event.error] ?? VOICE_ERRORS.speechError + event.error;
      fail(t, error, true);
    };
    recognition.onend = () => {
      if (!isCurrent(t)) return;
      releaseInput(t);
      deliver(t, t.finalText);
    };
    t.recognition = recognition;
    try {
      recognition.start();
    } catch {
      fail(t, VOICE_ERRORS.startFailed, true);
      return;
    }
    set({ status: 'recording', elapsedMs: 0 });
    meter(t, stream);
  }

  /** Makes sure the server's speech model is ready; answers false after a failure. */
  async function prepareServerModel(t: Take): Promise<boolean> {
    let status: unknown;
    try {
      status = await apiFetch<unknown>('/api/voice/status');
    } catch {
      fail(t, VOICE_ERRORS.setupFailed);
      return false;
    }
    if (!isCurrent(t)) return false;
    const s = isRecord(status) ? status : {};
    if (
      s.enabled === false ||
      s.engine === 'cloud' ||
      s.available === false ||
      s.loaded === true ||
      s.cached === true
    ) {
      return true;
    }
    set({ status: 'downloading', download: { progress: 0, sizeMb: null, downloadedMb: null, model: '' } });
    let ready = false;
    let failed = false;
    try {
      const options = await prepareApiRequest({ method: 'POST' });
      const response = await fetch(getBaseUrl() + '/api/voice/stt/setup', options);
      if (!response.ok || !response.body) throw new Error(`status ${response.status}`);
      await readSseStream(response.body, (event) => {
        if (!isCurrent(t) || !isRecord(event)) return;
        if (event.type === 'download') {
          set({
            download: {
              progress: typeof event.progress === 'number' ? Math.max(0, Math.min(100, event.progress)) : 0,
              sizeMb: typeof event.size_mb === 'number' ? event.size_mb : null,
              downloadedMb: typeof event.downloaded_mb === 'number' ? event.downloaded_mb : null,
              model: typeof event.model === 'string' ? event.model : '',
            },
          });
        } else if (event.type === 'ready') {
          ready = true;
        } else if (event.type === 'error') {
          failed = true;
        }
      });
    } catch {
      failed = true;
    }
    if (!isCurrent(t)) return false;
    set({ download: null });
    if (failed || !ready) {
      fail(t, VOICE_ERRORS.setupFailed);
      return false;
    }
    return true;
  }

  async function upload(t: Take, blob: Blob, tag: string): Promise<void> {
    if (!isCurrent(t)) return;
    if (blob.size < MIN_UPLOAD_BYTES) {
      take = null;
      set({ status: 'idle', level: 0 });
      return;
    }
    set({ status: 'transcribing', level: 0 });
    const form = new FormData();
    form.append('file', blob, `voice.${blob.type.includes('mp4') ? 'mp4' : 'webm'}`);
    form.append('language', tag);
    try {
      const answer = await apiUpload<unknown>('/api/voice/stt', form);
      const text = isRecord(answer) && typeof answer.text === 'string' ? answer.text : '';
      deliver(t, text);
    } catch {
      fail(t, VOICE_ERRORS.transcriptionFailed);
    }
  }

  async function startServer(t: Take, tag: string): Promise<void> {
    if (!(await ensureBackendReachable()) || !isCurrent(t)) {
      fail(t, VOICE_ERRORS.setupFailed);
      return;
    }
    if (!(await prepareServerModel(t))) return;
    const type = recorderType();
    if (!type) {
      fail(t, VOICE_ERRORS.startFailed);
      return;
    }
    const stream = await openInput(t);
    if (!stream) return;
    let recorder: MediaRecorder;
    try {
      recorder = new MediaRecorder(stream, { mimeType: type });
    } catch {
      fail(t, VOICE_ERRORS.startFailed);
      return;
    }
    const chunks: Blob[] = [];
    recorder.ondataavailable = (event) => {
      if (event.data.size > 0) chunks.push(event.data);
    };
    recorder.onstop = () => {
      releaseInput(t);
      void upload(t, new Blob(chunks, { type: recorder.mimeType || type }), tag);
    };
    recorder.onerror = () => fail(t, VOICE_ERRORS.startFailed);
    t.recorder = recorder;
    try {
      recorder.start(RECORDER_SLICE_MS);
    } catch {
      fail(t, VOICE_ERRORS.startFailed);
      return;
    }
    set({ status: 'recording', elapsedMs: 0 });
    meter(t, stream);
  }

  return {
    status: 'idle',
    engine: browserRecognition() ? 'browser' : 'server',
    language: readVoiceLanguage(),
    error: null,
    browserEngineFailed: false,
    elapsedMs: 0,
    level: 0,
    download: null,
    autoFallback: false,
    result: null,

    setEngine(engine) {
      if (engine === get().engine) return;
      get().cancel();
      set({ engine, error: null, browserEngineFailed: false, status: 'idle' });
    },

    setLanguage(language) {
      writeVoiceLanguage(language);
      set({ language });
    },

    async start() {
      const { status, engine, language } = get();
      if (status === 'recording' || status === 'transcribing' || status === 'downloading') return;
      // A start still preparing (model check, microphone) counts as recording already.
      if (take && !take.recorder && !take.recognition) return;
      const t: Take = {
        id: ++takes,
        stream: null,
        context: null,
        ticker: null,
        recognition: null,
        recorder: null,
        finalText: '',
      };
      take = t;
      const { tag, autoFallback } = resolveVoiceLanguage(language, getLanguage(), engine);
      set({ error: null, browserEngineFailed: false, elapsedMs: 0, level: 0, download: null, autoFallback });
      if (engine === 'browser') await startBrowser(t, tag);
      else await startServer(t, tag);
    },

    stop() {
      const t = take;
      if (!t || get().status !== 'recording') return;
      if (t.ticker !== null) clearInterval(t.ticker);
      t.ticker = null;
      if (t.recognition) {
        // onend delivers the final text.
        t.recognition.stop();
      } else if (t.recorder && t.recorder.state !== 'inactive') {
        t.recorder.stop();
      }
      set({ level: 0 });
    },

    cancel() {
      const t = take;
      take = null;
      if (t) {
        releaseInput(t);
        if (t.recognition) {
          t.recognition.onend = null;
          t.recognition.abort();
        }
        if (t.recorder && t.recorder.state !== 'inactive') {
          t.recorder.onstop = null;
          t.recorder.stop();
        }
      }
      const { status } = get();
      if (status === 'unsupported') return;
      set({ status: 'idle', level: 0, elapsedMs: 0, download: null });
    },

    toggle() {
      const { status } = get();
      if (status === 'recording') get().stop();
      else if (status === 'idle' || status === 'done' || status === 'error') void get().start();
    },
  };
});
