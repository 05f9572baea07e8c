import { afterEach } from 'vitest';
import { WebSocket as NodeWebSocket } from 'ws';

// jsdom's WebSocket dispatches events of another realm and fails under the
// test runner; the `ws` client speaks the same protocol over real sockets
// with the same browser-style API.
globalThis.WebSocket = NodeWebSocket as unknown as typeof WebSocket;

afterEach(() => {
  window.localStorage.clear();
  window.sessionStorage.clear();
});
