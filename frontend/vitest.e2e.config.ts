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
  },
});
