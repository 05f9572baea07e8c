import js from '@eslint/js';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import zorvi from './eslint-rules/layers.js';

export default tseslint.config(
  { ignores: ['dist/', 'e2e/render/dist/', 'node_modules/', 'src/i18n/fragments/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx,js,mjs}'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  {
    // The host bridge is reached through the adapter only, so that every
    // command name the interface uses is listed in one place.
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/host/hostAdapter.ts', 'src/host/platform.ts', 'src/**/*.test.{ts,tsx}', 'src/test/**'],
    rules: {
      'no-restricted-properties': [
        'error',
        { object: 'window', property: '__ZORVI__', message: 'Use hostAdapter / hostInvoke.' },
      ],
    },
  },
  {
    // The interface's layers, bottom to top: an import points down (or within
    // its own layer), never up. Tests may import anything.
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/**/*.test.{ts,tsx}', 'src/test/**'],
    plugins: { zorvi },
    rules: {
      'zorvi/layers': [
        'error',
        {
          root: 'src',
          layers: [
            'util',
            'host',
            'i18n',
            'api',
            'realtime',
            'stores',
            ['chat', 'orb', 'voice', 'components'],
            'views',
            'shell',
            'entries',
          ],
        },
      ],
    },
  },
);
