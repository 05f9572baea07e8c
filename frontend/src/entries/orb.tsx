import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { reloadLanguage } from '../i18n';
import { startOrbPage } from '../orb/bootstrap';
import { OrbWindow } from '../orb/OrbWindow';
import '../stores/consciousnessStore';

reloadLanguage();
const stop = startOrbPage();
window.addEventListener('pagehide', stop, { once: true });

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <OrbWindow />
    </StrictMode>,
  );
}
