// The language that voice input listens for, kept in localStorage `voiceLang`.

import type { LanguageCode } from '../i18n';
import { readLocal, writeLocal } from '../util/storage';

export const VOICE_LANGUAGES = ['ui', 'zh-TW', 'zh-CN', 'en-US', 'ja-JP', 'auto'] as const;
export type VoiceLanguage = (typeof VOICE_LANGUAGES)[number];
export type VoiceEngine = 'browser' | 'server';

const STORAGE_KEY = 'voiceLang';

const UI_TAGS: Record<LanguageCode, string> = {
  'zh-TW': 'zh-TW',
  'zh-CN': 'zh-CN',
  en: 'en-US',
  ja: 'ja-JP',
};

export function isVoiceLanguage(value: unknown): value is VoiceLanguage {
  return typeof value === 'string' && (VOICE_LANGUAGES as readonly string[]).includes(value);
}

export function readVoiceLanguage(): VoiceLanguage {
  const stored = readLocal(STORAGE_KEY);
  return isVoiceLanguage(stored) ? stored : 'ui';
}

export function writeVoiceLanguage(value: VoiceLanguage): void {
  writeLocal(STORAGE_KEY, value);
}

export interface ResolvedVoiceLanguage {
  tag: string;
  /** Browser recognition cannot detect the language: the interface language is used instead. */
  autoFallback: boolean;
}

export function resolveVoiceLanguage(
  choice: VoiceLanguage,
  uiLanguage: LanguageCode,
  engine: VoiceEngine,
): ResolvedVoiceLanguage {
  if (choice === 'ui') return { tag: UI_TAGS[uiLanguage], autoFallback: false };
  if (choice === 'auto') {
    return engine === 'server'
      ? { tag: 'auto', autoFallback: false }
      : { tag: UI_TAGS[uiLanguage], autoFallback: true };
  }
  return { tag: choice, autoFallback: false };
}
