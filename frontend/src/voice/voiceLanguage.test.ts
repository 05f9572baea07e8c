import { describe, expect, it } from 'vitest';
import { readVoiceLanguage, resolveVoiceLanguage, writeVoiceLanguage } from './voiceLanguage';

describe('voice language', () => {
  it.each([
    ['ui', 'ja', 'browser', 'ja-JP', false],
    ['ui', 'en', 'server', 'en-US', false],
    ['ui', 'zh-CN', 'browser', 'zh-CN', false],
    ['auto', 'zh-TW', 'server', 'auto', false],
    ['auto', 'zh-TW', 'browser', 'zh-TW', true],
    ['ja-JP', 'en', 'browser', 'ja-JP', false],
  ] as const)(
    '%s with interface %s and the %s engine listens for %s',
    (choice, ui, engine, tag, fallback) => {
      expect(resolveVoiceLanguage(choice, ui, engine)).toEqual({ tag, autoFallback: fallback });
    },
  );

  it('is kept in voiceLang and falls back to following the interface', () => {
    expect(readVoiceLanguage()).toBe('ui');
    writeVoiceLanguage('en-US');
    expect(localStorage.getItem('voiceLang')).toBe('en-US');
    expect(readVoiceLanguage()).toBe('en-US');
    localStorage.setItem('voiceLang', 'fr-FR');
    expect(readVoiceLanguage()).toBe('ui');
  });
});
