import { afterEach, describe, expect, it, vi } from 'vitest';
import en from './locales/en.json';
import {
  SUPPORTED_LANGUAGES,
  ensureLanguageLoaded,
  getLanguage,
  hasTranslation,
  onLanguageChange,
  reloadLanguage,
  setLanguage,
  translate,
  translateFormat,
  translateOr,
  type TranslationKey,
} from './index';

afterEach(() => {
  setLanguage('zh-TW');
});

describe('language choice', () => {
  it('lists the four languages in order, zh-TW first', () => {
    expect(SUPPORTED_LANGUAGES.map((l) => l.code)).toEqual(['zh-TW', 'zh-CN', 'en', 'ja']);
    expect(getLanguage()).toBe('zh-TW');
  });

  it('applies and stores a supported language, telling listeners and the document', async () => {
    const heard = vi.fn();
    const stop = onLanguageChange(heard);
    setLanguage('en');
    await ensureLanguageLoaded('en');
    stop();
    expect(getLanguage()).toBe('en');
    expect(localStorage.getItem('lang')).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    expect(heard).toHaveBeenCalledWith('en');
    expect(translate('retryNow')).toBe('Retry now');
  });

  it('ignores an unsupported language', () => {
    setLanguage('ja');
    const heard = vi.fn();
    const stop = onLanguageChange(heard);
    setLanguage('fr');
    stop();
    expect(getLanguage()).toBe('ja');
    expect(localStorage.getItem('lang')).toBe('ja');
    expect(heard).not.toHaveBeenCalled();
  });

  it.each([
    ['zh-CN', 'zh-CN'],
    ['fr', 'zh-TW'],
    [null, 'zh-TW'],
  ])('reloadLanguage with stored %j applies %s', (stored, expected) => {
    if (stored === null) localStorage.removeItem('lang');
    else localStorage.setItem('lang', stored);
    reloadLanguage();
    expect(getLanguage()).toBe(expected);
  });

  it('follows a change of `lang` made by another window, without writing it again', () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    window.dispatchEvent(new StorageEvent('storage', { key: 'lang', newValue: 'ja', oldValue: 'zh-TW' }));
    expect(getLanguage()).toBe('ja');
    window.dispatchEvent(new StorageEvent('storage', { key: 'lang', newValue: 'fr' }));
    expect(getLanguage()).toBe('ja');
    expect(setItem).not.toHaveBeenCalled();
    setItem.mockRestore();
  });
});

describe('translation', () => {
  it('falls back to the zh-TW text, then to the key', async () => {
    setLanguage('en');
    await ensureLanguageLoaded('en');
    const dictionary = en as Record<string, string>;
    const saved = dictionary.retryNow;
    delete dictionary.retryNow;
    try {
      expect(translate('retryNow')).toBe('立即重試');
    } finally {
      dictionary.retryNow = saved;
    }
    expect(translate('no_such_key' as TranslationKey)).toBe('no_such_key');
  });

  it('fills placeholders and keeps those without a value', async () => {
    setLanguage('en');
    await ensureLanguageLoaded('en');
    expect(translateFormat('tabs_maxTabs', { max: 20 })).toBe('At most 20 tabs can be open');
    expect(translateFormat('tabs_maxTabs', {})).toBe('At most {max} tabs can be open');
    expect(translateFormat('pendingMessages', { count: 0, other: 1 })).toBe('0 message(s) queued');
  });

  it('answers hasTranslation and translateOr from the zh-TW dictionary', () => {
    expect(hasTranslation('httpError')).toBe(true);
    expect(hasTranslation('err_NOPE_1')).toBe(false);
    expect(translateOr('err_NOPE_1', 'fallback')).toBe('fallback');
    expect(translateOr('err_NOPE_1')).toBe('err_NOPE_1');
    expect(translateOr('backendOffline')).toBe('後端離線');
  });
});
