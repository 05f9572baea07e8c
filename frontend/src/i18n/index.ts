import zhTW from './locales/zh-TW.json';
import { readLocal, writeLocal } from '../util/storage';

// The zh-TW dictionary is the source of the key type, so a misspelt key fails
// the type check. The other languages arrive as separate chunks on first use.
export type TranslationKey = keyof typeof zhTW;
type Dictionary = Partial<Record<string, string>>;

export const SUPPORTED_LANGUAGES = [
  { code: 'zh-TW', label: '繁體中文' },
  { code: 'zh-CN', label: '简体中文' },
  { code: 'en', label: 'English' },
  { code: 'ja', label: '日本語' },
] as const;

export type LanguageCode = (typeof SUPPORTED_LANGUAGES)[number]['code'];

export const DEFAULT_LANGUAGE: LanguageCode = 'zh-TW';
const STORAGE_KEY = 'lang';

const defaultDictionary: Dictionary = zhTW;

const loaders: Record<Exclude<LanguageCode, 'zh-TW'>, () => Promise<Dictionary>> = {
  'zh-CN': () => import('./locales/zh-CN.json').then((m) => m.default as Dictionary),
  en: () => import('./locales/en.json').then((m) => m.default as Dictionary),
  ja: () => import('./locales/ja.json').then((m) => m.default as Dictionary),
};

const dictionaries = new Map<LanguageCode, Dictionary>([['zh-TW', defaultDictionary]]);
const pendingLoads = new Map<LanguageCode, Promise<void>>();
const listeners = new Set<(code: LanguageCode) => void>();

export function isSupportedLanguage(code: unknown): code is LanguageCode {
  return typeof code === 'string' && SUPPORTED_LANGUAGES.some((l) => l.code === code);
}

function storedLanguage(): LanguageCode {
  const stored = readLocal(STORAGE_KEY);
  return isSupportedLanguage(stored) ? stored : DEFAULT_LANGUAGE;
}

let current: LanguageCode = storedLanguage();

function notify(): void {
  for (const listener of [...listeners]) {
    try {
      listener(current);
    } catch (err) {
      console.error('[i18n] language listener failed', err);
    }
  }
}

/**
 * Loads the dictionary of `code` if it is not there yet. Until it arrives
 * `translate` answers with the zh-TW text; when it arrives the listeners are
 * told again, so views redraw with the right language.
 */
export function ensureLanguageLoaded(code: LanguageCode = current): Promise<void> {
  if (dictionaries.has(code)) return Promise.resolve();
  const pending = pendingLoads.get(code);
  if (pending) return pending;
  const load = loaders[code as Exclude<LanguageCode, 'zh-TW'>]()
    .then((dictionary) => {
      dictionaries.set(code, dictionary);
      if (code === current) notify();
    })
    .catch((err: unknown) => {
      console.error(`[i18n] dictionary ${code} could not be loaded`, err);
    })
    .finally(() => pendingLoads.delete(code));
  pendingLoads.set(code, load);
  return load;
}

function applyLanguage(code: LanguageCode): void {
  current = code;
  if (typeof document !== 'undefined') document.documentElement.lang = code;
  notify();
  void ensureLanguageLoaded(code);
}

export function getLanguage(): LanguageCode {
  return current;
}

export function setLanguage(code: string): void {
  if (!isSupportedLanguage(code)) return;
  writeLocal(STORAGE_KEY, code);
  applyLanguage(code);
}

export function reloadLanguage(): void {
  applyLanguage(storedLanguage());
}

export function onLanguageChange(listener: (code: LanguageCode) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function hasTranslation(key: string): key is TranslationKey {
  return Object.prototype.hasOwnProperty.call(defaultDictionary, key);
}

export function translate(key: TranslationKey): string {
  const own = dictionaries.get(current)?.[key];
  if (own) return own;
  return defaultDictionary[key] || key;
}

export type FormatParams = Record<string, unknown>;

/** Fills `{name}` placeholders; a placeholder without a value stays as it is. */
export function fillPlaceholders(text: string, params: FormatParams | undefined): string {
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

export function translateFormat(key: TranslationKey, params?: FormatParams): string {
  return fillPlaceholders(translate(key), params);
}

export function translateOr(key: string, fallback: string = key): string {
  return hasTranslation(key) ? translate(key) : fallback;
}

// Every window of the app shares localStorage, so a language chosen in one
// window reaches the others through the storage event. The value is applied
// without being written again.
if (typeof window !== 'undefined') {
  window.addEventListener('storage', (event) => {
    if (event.key !== STORAGE_KEY) return;
    if (isSupportedLanguage(event.newValue) && event.newValue !== current) applyLanguage(event.newValue);
  });
  if (typeof document !== 'undefined') document.documentElement.lang = current;
  void ensureLanguageLoaded(current);
}
