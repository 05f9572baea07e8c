import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { reloadLanguage, translate } from '../i18n';
import './orb.css';

// Placeholder orb: a glowing circle on a transparent page, until the orb
// interface replaces it.
function OrbPlaceholder() {
  return <div className="orb-placeholder" role="img" aria-label={translate('consciousness')} />;
}

reloadLanguage();
const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <OrbPlaceholder />
    </StrictMode>,
  );
}
