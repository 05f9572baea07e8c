import { translate, translateFormat, type TranslationKey } from '../i18n';
import { showToast } from '../stores/toastStore';
import { isRecord } from '../util/storage';

// Informational toasts of a turn: what was attached of the screen and of the images.

const TOAST_MS = 6_000;
const LONG_TOAST_MS = 8_000;

const SCREEN_REASONS: Record<string, TranslationKey> = {
  not_allowed: 'screenWhy_notAllowed',
  model_takes_no_images: 'screenWhy_noImages',
};

export function showScreenContextToast(payload: unknown): void {
  if (!isRecord(payload)) return;
  const window = typeof payload.window === 'string' ? payload.window : '';
  const image = payload.image === true;
  const reason = translate(SCREEN_REASONS[String(payload.missing)] ?? 'screenWhy_failed');
  const message = image
    ? translateFormat('screenShared', { window })
    : window
      ? translateFormat('screenWindowOnly', { window, reason })
      : translateFormat('screenNotShared', { reason });
  showToast(message, image ? 'success' : 'info', TOAST_MS);
}

const IMAGE_MISSING: Record<string, TranslationKey> = {
  model_takes_no_images: 'attachImagesWithheld',
  unreadable: 'attachImagesUnreadable',
  too_many: 'attachImagesTooMany',
};

export function showAttachmentImagesToast(payload: unknown): void {
  if (!isRecord(payload) || !Array.isArray(payload.withheld)) return;
  const names = payload.withheld.filter((n): n is string => typeof n === 'string');
  const key = IMAGE_MISSING[String(payload.missing)];
  if (!key || names.length === 0 || names.length !== payload.withheld.length) return;
  showToast(`${translate(key)} ${names.join('、')}`, 'info', LONG_TOAST_MS);
}
