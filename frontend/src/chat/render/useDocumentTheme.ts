import { useSyncExternalStore } from 'react';
import type { DiagramTheme } from './mermaidLoader';

// The UI store writes the theme to <html data-theme>; diagrams follow that
// attribute so that they also work where the store is not loaded.

function read(): DiagramTheme {
  return document.documentElement.getAttribute('data-theme') === 'light' ? 'light' : 'dark';
}

function subscribe(onChange: () => void): () => void {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  return () => observer.disconnect();
}

export function useDocumentTheme(): DiagramTheme {
  return useSyncExternalStore(subscribe, read, () => 'dark');
}
