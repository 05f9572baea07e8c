import { describe, expect, it } from 'vitest';
import en from './locales/en.json';
import ja from './locales/ja.json';
import zhCN from './locales/zh-CN.json';
import zhTW from './locales/zh-TW.json';

type Dictionary = Record<string, string>;

const others: [string, Dictionary][] = [
  ['zh-CN', zhCN],
  ['en', en],
  ['ja', ja],
];

const placeholders = (text: string): string[] =>
  [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort();

describe('the shipped dictionaries', () => {
  const keys = Object.keys(zhTW);

  it.each(others)('%s has exactly the zh-TW keys, in the same order', (_, dictionary) => {
    expect(Object.keys(dictionary)).toEqual(keys);
  });

  it.each([['zh-TW', zhTW as Dictionary], ...others])('%s has no empty text', (_, dictionary) => {
    const empty = Object.entries(dictionary).filter(
      ([, text]) => typeof text !== 'string' || text.trim() === '',
    );
    expect(empty).toEqual([]);
  });

  it.each(others)('%s uses the same placeholders as zh-TW in every text', (_, dictionary) => {
    const source = zhTW as Dictionary;
    const mismatched = keys.filter(
      (key) => placeholders(source[key]).join() !== placeholders(dictionary[key] ?? '').join(),
    );
    expect(mismatched).toEqual([]);
  });
});
