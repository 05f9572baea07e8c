// Mounts the real-time voice overlay on its own, connected to the realtime
// channel of the development backend (served through the test's Vite server).
import { createRoot } from 'react-dom/client';
import { ensureLanguageLoaded, reloadLanguage } from '../../src/i18n';
import { connect } from '../../src/realtime/channel';
import { VoiceOverlay } from '../../src/views/chat/VoiceOverlay';
import '../../src/theme.css';

reloadLanguage();
connect();
void ensureLanguageLoaded().then(() => {
  const root = document.getElementById('root');
  if (root)
    createRoot(root).render(
      <VoiceOverlay open onClose={() => document.body.setAttribute('data-closed', '')} />,
    );
});
