import { useSyncExternalStore } from 'react';
import { getLanguage, onLanguageChange, type LanguageCode } from './index';

// Re-renders on every language application, including the second one that
// follows when a lazily loaded dictionary arrives.
let revision = 0;
onLanguageChange(() => {
  revision += 1;
});

function subscribe(onChange: () => void): () => void {
  return onLanguageChange(onChange);
}

export function useLanguage(): LanguageCode {
  useSyncExternalStore(subscribe, () => revision);
  return getLanguage();
}
