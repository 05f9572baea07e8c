import { hostInvoke, isDesktop } from '../host/hostAdapter';
import { getLanguage, onLanguageChange, type LanguageCode } from './index';

/**
 * Desktop shell: tells the host the interface language now and after every
 * change, so the tray menu speaks the same language. Failures are ignored.
 */
export function startNativeLocaleReporting(): () => void {
  if (!isDesktop) return () => undefined;
  let last: LanguageCode | null = null;
  const report = (lang: LanguageCode) => {
    // A lazily loaded dictionary re-announces the same language; one report is enough.
    if (lang === last) return;
    last = lang;
    hostInvoke('set_native_locale', { lang }).catch(() => undefined);
  };
  report(getLanguage());
  return onLanguageChange(report);
}
