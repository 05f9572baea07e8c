import '../test/desktop';
import { afterEach, expect, it, vi } from 'vitest';
import { registerServiceWorker } from './serviceWorker';

afterEach(() => {
  Reflect.deleteProperty(navigator, 'serviceWorker');
  vi.unstubAllGlobals();
});

it('registers no worker inside the desktop shell, whose scheme cannot have one', () => {
  const register = vi.fn(() => Promise.resolve({}));
  Object.defineProperty(navigator, 'serviceWorker', { value: { register }, configurable: true });
  vi.stubGlobal('isSecureContext', true);
  registerServiceWorker();
  expect(register).not.toHaveBeenCalled();
  expect(document.head.querySelector('link[rel="manifest"]')).toBeNull();
});
