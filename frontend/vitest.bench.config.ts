import { defineConfig } from 'vitest/config';

// Benchmarks that print figures (scripts/bench.sh); not part of the test run.
export default defineConfig({
  test: {
    environment: 'jsdom',
    include: ['bench/**/*.bench.ts'],
    setupFiles: ['src/test/setup.ts'],
    testTimeout: 120_000,
  },
});
