import { useEffect, useState } from 'react';
import { apiFetch } from '../api/client';
import { translate } from '../i18n';
import { isRecord } from '../util/storage';
import { Modal } from './Modal';

export type LegalKind = 'privacy' | 'terms';

interface LegalDocument {
  title: string;
  company: string;
  effective_date: string;
  last_updated: string;
  sections: Array<{ heading: string; content: string }>;
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function toLegalDocument(body: unknown): LegalDocument | null {
  if (!isRecord(body)) return null;
  const sections = Array.isArray(body.sections) ? body.sections.filter(isRecord) : [];
  return {
    title: text(body.title),
    company: text(body.company),
    effective_date: text(body.effective_date),
    last_updated: text(body.last_updated),
    sections: sections.map((s) => ({ heading: text(s.heading), content: text(s.content) })),
  };
}

/** The backend's privacy policy or terms, drawn as plain text whatever they contain. */
export function LegalDialog({ kind, onClose }: { kind: LegalKind; onClose: () => void }) {
  const [doc, setDoc] = useState<LegalDocument | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    apiFetch<unknown>(`/api/legal/${kind}`)
      .then((body) => live && setDoc(toLegalDocument(body)))
      .catch((err: unknown) => {
        if (!live) return;
        setError(err instanceof Error ? err.message : translate('loadFailed'));
      });
    return () => {
      live = false;
    };
  }, [kind]);
  const fallbackTitle = translate(kind === 'privacy' ? 'privacyPolicy' : 'termsOfService');
  return (
    <Modal title={doc?.title || fallbackTitle} onClose={onClose} testId="legal-dialog">
      {!doc && !error && <p>{translate('loading')}</p>}
      {error && <p className="alert-line">{error}</p>}
      {doc && (
        <article className="legal">
          <p className="legal__meta">
            {doc.company}
            {doc.effective_date && ` · ${translate('sb_effectiveDate')}: ${doc.effective_date}`}
            {doc.last_updated && ` · ${translate('sb_lastUpdated')}: ${doc.last_updated}`}
          </p>
          {doc.sections.map((section, index) => (
            <section key={index}>
              <h3>{section.heading}</h3>
              <p className="legal__content">{section.content}</p>
            </section>
          ))}
        </article>
      )}
    </Modal>
  );
}
