import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// Builds the renderer's test page. It exists only for the browser tests and
// the streaming benchmark; it is never part of the shipped interface.
export default defineConfig({
  root: import.meta.dirname,
  base: '/',
  plugins: [react()],
  logLevel: 'warn',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    manifest: true,
    modulePreload: { polyfill: false },
    rollupOptions: { input: { harness: `${import.meta.dirname}/harness.html` } },
  },
});
