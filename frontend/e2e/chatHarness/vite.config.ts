import { defineConfig } from 'vite';

// The chat engine's test page, built on its own so the interface's build never carries it.
export default defineConfig({
  root: import.meta.dirname,
  base: '/',
  logLevel: 'warn',
  build: { emptyOutDir: true, modulePreload: { polyfill: false } },
});
