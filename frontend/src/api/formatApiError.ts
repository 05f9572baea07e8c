import { getLanguage, hasTranslation, translateFormat, type FormatParams } from '../i18n';
import { isRecord } from '../util/storage';

/** The backend's error code of an error body, or the empty text. */
export function apiErrorCode(body: unknown): string {
  return isRecord(body) && typeof body.error === 'string' ? body.error : '';
}

function messageOf(body: Record<string, unknown>): string {
  if (typeof body.message === 'string') return body.message;
  const { detail } = body;
  if (typeof detail === 'string') return detail;
  if (Array.isArray(detail) && isRecord(detail[0]) && typeof detail[0].msg === 'string') return detail[0].msg;
  return '';
}

function paramsOf(body: Record<string, unknown>): FormatParams {
  const params: FormatParams = {};
  if (!isRecord(body.params)) return params;
  for (const [name, value] of Object.entries(body.params)) {
    if (typeof value === 'string' || typeof value === 'number') params[name] = value;
  }
  return params;
}

/**
 * The message a view shows for a failed request. A zh-TW user sees the
 * backend's own (Chinese) message when there is one; users of the other
 * languages see the localised text of the error code.
 */
export function formatApiError(body: unknown, status: number): string {
  const record = isRecord(body) ? body : {};
  const text = messageOf(record);
  const code = apiErrorCode(record);
  const key = `err_${code}`;
  if (code && hasTranslation(key) && !(text && getLanguage() === 'zh-TW')) {
    return translateFormat(key, paramsOf(record));
  }
  return text || code || translateFormat('httpError', { status });
}
