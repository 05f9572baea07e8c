import { afterEach, describe, expect, it, vi } from 'vitest';
import { registerServiceWorker } from './serviceWorker';

// Browser platform (no host bridge): the worker is registered where the browser offers it.

function offerServiceWorkers(register: (url: string) => Promise<unknown>): void {
  Object.defineProperty(navigator, 'serviceWorker', { value: { register }, configurable: true });
  vi.stubGlobal('isSecureContext', true);
}

afterEach(() => {
  Reflect.deleteProperty(navigator, 'serviceWorker');
  vi.unstubAllGlobals();
  document.head.querySelectorAll('link[rel="manifest"]').forEach((link) => link.remove());
});

describe('registerServiceWorker', () => {
  it('links the manifest once and registers /sw.js', async () => {
    const register = vi.fn(() => Promise.resolve({}));
    offerServiceWorkers(register);
    registerServiceWorker();
    registerServiceWorker();
    await vi.waitFor(() => expect(register).toHaveBeenCalledWith('/sw.js'));
    const links = document.head.querySelectorAll('link[rel="manifest"]');
    expect([...links].map((link) => link.getAttribute('href'))).toEqual(['/manifest.json']);
  });

  it('does nothing where the browser has no service workers', () => {
    vi.stubGlobal('isSecureContext', true);
    expect(() => registerServiceWorker()).not.toThrow();
    expect(document.head.querySelector('link[rel="manifest"]')).toBeNull();
  });

  it('reports a refused registration as a warning only', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    offerServiceWorkers(() => Promise.reject(new TypeError('refused')));
    registerServiceWorker();
    await vi.waitFor(() => expect(warn).toHaveBeenCalledOnce());
    warn.mockRestore();
  });
});
