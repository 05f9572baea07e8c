import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { resolve } from 'node:path';

// The host serves these files from a table keyed by absolute path, and its
// pages reference the entries by fixed names, so entry scripts and their
// stylesheets keep stable names; only lazily loaded chunks carry a hash.
const FIXED_ENTRY_NAMES = new Set(['main', 'orb']);

export default defineConfig({
  plugins: [react()],
  base: '/',
  server: { port: 5173, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, 'index.html'),
        orb: resolve(import.meta.dirname, 'orb.html'),
      },
      output: {
        entryFileNames: (chunk) =>
          FIXED_ENTRY_NAMES.has(chunk.name) ? 'assets/[name].js' : 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: (asset) => {
          const name = asset.names?.[0] ?? '';
          const stem = name.replace(/\.css$/, '');
          return name.endsWith('.css') && FIXED_ENTRY_NAMES.has(stem)
            ? 'assets/[name][extname]'
            : 'assets/[name]-[hash][extname]';
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    testTimeout: 20_000,
    pool: 'forks',
  },
});
