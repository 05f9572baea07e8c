import { defineConfig } from 'vitest/config';

// Browser flows run in Debian's Chromium through playwright-core against the
// built interface, so they need `npm run build` first.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // A browser, a backend process and sockets on a busy machine: polls get the
    // time a slow round trip needs (vitest's default is one second).
    expect: { poll: { timeout: 20_000 } },
  },
});
