import '../test/desktop';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { json, startHttpServer, type Handler, type TestHttpServer } from '../test/servers';
import { DEFAULT_BRANDING, useBrandingStore } from './brandingStore';

let server: TestHttpServer;

beforeEach(async () => {
  server = await startHttpServer((_req, res) => json(res, 404, {}));
  // Branding goes out before the backend is verified: no readiness check.
  localStorage.setItem('backend_port', String(server.port));
  useBrandingStore.setState({ branding: DEFAULT_BRANDING, loaded: false });
  document.title = 'Zorvi — Tavorin';
  document.documentElement.style.removeProperty('--accent');
});

afterEach(() => server.close());

describe('branding', () => {
  it('merges the answer over the defaults and applies the accent colour and title', async () => {
    server.setHandler((_req, res) => json(res, 200, { product_name: 'Acme AI', accent_color: '#ff0000' }));
    await useBrandingStore.getState().load();
    expect(useBrandingStore.getState()).toMatchObject({
      loaded: true,
      branding: { ...DEFAULT_BRANDING, product_name: 'Acme AI', accent_color: '#ff0000' },
    });
    expect(document.title).toBe('Acme AI');
    expect(document.documentElement.style.getPropertyValue('--accent')).toBe('#ff0000');
  });

  it.each<[string, Handler]>([
    ['a failed request', (_req, res) => json(res, 500, {})],
    ['a body that is not an object', (_req, res) => json(res, 200, [1])],
  ])('keeps the defaults after %s', async (_name, answer) => {
    server.setHandler(answer);
    await useBrandingStore.getState().load();
    expect(useBrandingStore.getState()).toEqual(
      expect.objectContaining({ loaded: true, branding: DEFAULT_BRANDING }),
    );
    expect(document.title).toBe('Zorvi — Tavorin');
  });
});
