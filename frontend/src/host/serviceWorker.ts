import { isDesktop } from './platform';

const WORKER_URL = '/sw.js';
const MANIFEST_URL = '/manifest.json';

/**
 * Offline support where the interface runs as a web application: links the
 * manifest and registers the service worker once the page has loaded.
 *
 * Not inside the desktop shell: its pages come from the host's own URI scheme,
 * which WebKitGTK does not give service workers, and the host serves every file
 * from memory anyway. Nothing happens either where the browser has no service
 * workers or the page is not a secure context (plain http on another host).
 */
export function registerServiceWorker(): void {
  if (isDesktop || typeof window === 'undefined' || typeof navigator === 'undefined') return;
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return;
  if (!document.querySelector('link[rel="manifest"]')) {
    const link = document.createElement('link');
    link.rel = 'manifest';
    link.href = MANIFEST_URL;
    document.head.append(link);
  }
  const register = () => {
    navigator.serviceWorker.register(WORKER_URL).catch((err: unknown) => {
      console.warn('[sw] registration failed', err);
    });
  };
  if (document.readyState === 'complete') register();
  else window.addEventListener('load', register, { once: true });
}
