import { afterEach, describe, expect, it } from 'vitest';
import { ensureLanguageLoaded, setLanguage, type LanguageCode } from '../i18n';
import { apiErrorCode, formatApiError } from './formatApiError';

afterEach(() => setLanguage('zh-TW'));

const tooLarge = { error: 'DOC_7009', message: '檔案超過 20 MB 上限', params: { limit_mb: 20 } };

describe('formatApiError', () => {
  it.each<[string, LanguageCode, unknown, number, string]>([
    ['own message for a zh-TW user', 'zh-TW', tooLarge, 413, '檔案超過 20 MB 上限'],
    ['localised code text for an English user', 'en', tooLarge, 413, 'The file is too large (limit 20 MB)'],
    [
      'code text when zh-TW has no message',
      'zh-TW',
      { error: 'DOC_7009', params: { limit_mb: 5 } },
      413,
      '檔案過大（上限 5 MB）',
    ],
    ['unknown code falls back to the message', 'en', { error: 'X_1', message: 'nope' }, 400, 'nope'],
    ['unknown code without message gives the code', 'en', { error: 'X_1' }, 400, 'X_1'],
    ['detail text', 'en', { detail: 'Not found' }, 404, 'Not found'],
    [
      'first msg of a detail list',
      'en',
      { detail: [{ msg: 'field required' }, { msg: 'x' }] },
      422,
      'field required',
    ],
    ['empty body, English', 'en', {}, 500, 'The server answered with an error (HTTP 500)'],
    ['empty body, zh-TW', 'zh-TW', {}, 500, '伺服器回應錯誤（HTTP 500）'],
    ['unreadable body', 'en', null, 502, 'The server answered with an error (HTTP 502)'],
    [
      'params that are not text or number stay as placeholders',
      'en',
      { error: 'DOC_7013', params: { limit: { n: 1 } } },
      400,
      'At most {limit} files can be uploaded at once',
    ],
  ])('%s', async (_name, lang, body, status, expected) => {
    setLanguage(lang);
    await ensureLanguageLoaded(lang);
    expect(formatApiError(body, status)).toBe(expected);
  });

  it('reads the code only when it is text', () => {
    expect(apiErrorCode({ error: 'AUTH_1001' })).toBe('AUTH_1001');
    expect(apiErrorCode({ error: 42 })).toBe('');
    expect(apiErrorCode('oops')).toBe('');
  });
});

describe('error classes', () => {
  it('take their message in the language current when they are made', async () => {
    const { OfflineError, TimeoutError, UncertainWriteError, ApiError } = await import('./errors');
    expect(new OfflineError().message).toBe('無法連線到伺服器，請確認網路，或伺服器是否在執行');
    setLanguage('en');
    await ensureLanguageLoaded('en');
    const errors = [new TimeoutError(), new UncertainWriteError(), new ApiError('m', 418, 'X')];
    expect(errors.map((e) => [e.name, e.message])).toEqual([
      ['TimeoutError', 'The server took too long to answer — try again later'],
      [
        'UncertainWriteError',
        'The connection dropped, so it is unclear whether this went through — refresh to check before trying again',
      ],
      ['ApiError', 'm'],
    ]);
    expect(errors.every((e) => e instanceof Error)).toBe(true);
  });
});
