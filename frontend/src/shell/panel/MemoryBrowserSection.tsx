import { useCallback, useEffect, useState } from 'react';
import { Pencil, Trash2 } from 'lucide-react';
import { apiFetch } from '../../api/client';
import { createRequestGuard } from '../../api/requestGuard';
import { translate, type TranslationKey } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { showToast } from '../../stores/toastStore';
import { isRecord } from '../../util/storage';
import { CapacityBar } from './CapacityBar';

type Tab = 'kv' | 'auto' | 'user' | 'memory';
const TABS: ReadonlyArray<[Tab, TranslationKey]> = [
  ['kv', 'mb_tabKV'],
  ['auto', 'mb_tabAuto'],
  ['user', 'mb_tabUser'],
  ['memory', 'mb_tabEnv'],
];

const kvGuard = createRequestGuard();
const autoGuard = createRequestGuard();
const fileGuard = createRequestGuard();

const errorText = (err: unknown) => (err instanceof Error ? err.message : translate('deleteFailed'));

function KeyValueTab() {
  const [items, setItems] = useState<Array<[string, string]>>([]);
  const [query, setQuery] = useState('');
  const load = useCallback(() => {
    const ticket = kvGuard.begin();
    apiFetch<unknown>('/api/memories')
      .then((a) => {
        if (ticket.isCurrent() && isRecord(a)) setItems(Object.entries(a).map(([k, v]) => [k, String(v)]));
      })
      .catch(() => undefined);
  }, []);
  useEffect(load, [load]);
  const needle = query.trim().toLowerCase();
  const shown = items.filter(
    ([k, v]) => !needle || k.toLowerCase().includes(needle) || v.toLowerCase().includes(needle),
  );
  const remove = async (key: string) => {
    try {
      await apiFetch(`/api/memories/${encodeURIComponent(key)}`, {
        method: 'DELETE',
        headers: { 'X-Confirm-Action': 'true' },
      });
      showToast(translate('mb_deleted'), 'success');
      load();
    } catch (err) {
      showToast(errorText(err), 'error');
    }
  };
  return (
    <>
      <input
        className="input"
        type="search"
        value={query}
        placeholder={translate('mb_searchPlaceholder')}
        aria-label={translate('mb_searchPlaceholder')}
        onChange={(e) => setQuery(e.target.value)}
      />
      {shown.length === 0 ? (
        <p className="panel-empty">{translate('mb_noMemories')}</p>
      ) : (
        <ul className="panel-list">
          {shown.map(([key, value]) => (
            <li key={key}>
              <span>
                <strong>{key}</strong>
                <span className="panel-list__detail">{value}</span>
              </span>
              <button
                type="button"
                className="icon-button"
                aria-label={translate('delete')}
                onClick={() => void remove(key)}
              >
                <Trash2 size={14} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

function AutoTab() {
  const [items, setItems] = useState<Array<{ id: number; content: string }>>([]);
  const load = useCallback(() => {
    const ticket = autoGuard.begin();
    apiFetch<unknown>('/api/auto-memories')
      .then((a) => {
        const list = isRecord(a) && Array.isArray(a.memories) ? a.memories : Array.isArray(a) ? a : [];
        if (!ticket.isCurrent()) return;
        setItems(
          list
            .filter(isRecord)
            .filter((m) => typeof m.id === 'number')
            .map((m) => ({ id: m.id as number, content: String(m.content ?? '') })),
        );
      })
      .catch(() => undefined);
  }, []);
  useEffect(load, [load]);
  const remove = async (id: number) => {
    try {
      await apiFetch(`/api/auto-memories/${encodeURIComponent(String(id))}`, { method: 'DELETE' });
      load();
    } catch (err) {
      showToast(errorText(err), 'error');
    }
  };
  if (!items.length) return <p className="panel-empty">{translate('mb_noAutoMemories')}</p>;
  return (
    <ul className="panel-list">
      {items.map((m) => (
        <li key={m.id}>
          <span>{m.content}</span>
          <button
            type="button"
            className="icon-button"
            aria-label={translate('delete')}
            onClick={() => void remove(m.id)}
          >
            <Trash2 size={14} aria-hidden="true" />
          </button>
        </li>
      ))}
    </ul>
  );
}

interface FileState {
  entries: string[];
  used: number;
  limit: number;
}

function toFile(a: unknown): FileState | null {
  if (!isRecord(a) || !Array.isArray(a.entries)) return null;
  return {
    entries: a.entries.map(String),
    used: Number(a.used) || 0,
    limit: Number(a.limit) || 0,
  };
}

function FileTab({ target }: { target: 'user' | 'memory' }) {
  const [file, setFile] = useState<FileState | null>(null);
  const [draft, setDraft] = useState('');
  const [editing, setEditing] = useState<{ index: number; text: string } | null>(null);
  const base = `/api/memories/file/${encodeURIComponent(target)}`;
  useEffect(() => {
    const ticket = fileGuard.begin();
    apiFetch<unknown>(base)
      .then((a) => ticket.isCurrent() && setFile(toFile(a)))
      .catch(() => undefined);
  }, [base]);
  const write = async (
    path: string,
    method: string,
    body?: unknown,
    failKey: TranslationKey = 'mb_addFailed',
  ) => {
    fileGuard.invalidate();
    try {
      const answer = await apiFetch<unknown>(path, { method, body: body ? JSON.stringify(body) : undefined });
      setFile(toFile(answer));
      return true;
    } catch (err) {
      showToast(err instanceof Error ? err.message : translate(failKey), 'error');
      return false;
    }
  };
  return (
    <>
      {file && file.limit > 0 && (
        <CapacityBar
          label={translate(target === 'user' ? 'mb_userFiles' : 'mb_envNotes')}
          ratio={file.used / file.limit}
          warnAt={0.75}
          errorAt={0.9}
        />
      )}
      {file?.entries.length ? (
        <ul className="panel-list">
          {file.entries.map((entry, index) => (
            <li key={`${index}-${entry}`}>
              {editing?.index === index ? (
                <input
                  className="input"
                  autoFocus
                  value={editing.text}
                  aria-label={translate('edit')}
                  onChange={(e) => setEditing({ index, text: e.target.value })}
                  onKeyDown={(e) => {
                    if (e.key === 'Escape') setEditing(null);
                    if (e.key === 'Enter' && !e.nativeEvent.isComposing && editing.text.trim()) {
                      void write(`${base}/${index}`, 'PUT', { content: editing.text }).then(
                        (ok) => ok && setEditing(null),
                      );
                    }
                  }}
                />
              ) : (
                <span>{entry}</span>
              )}
              <span className="panel-list__actions">
                <button
                  type="button"
                  className="icon-button"
                  aria-label={translate('edit')}
                  onClick={() => setEditing({ index, text: entry })}
                >
                  <Pencil size={14} aria-hidden="true" />
                </button>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={translate('delete')}
                  onClick={() => void write(`${base}/${index}`, 'DELETE', undefined, 'deleteFailed')}
                >
                  <Trash2 size={14} aria-hidden="true" />
                </button>
              </span>
            </li>
          ))}
        </ul>
      ) : (
        <p className="panel-empty">{translate('mb_noRecords')}</p>
      )}
      <form
        className="panel-form"
        onSubmit={(e) => {
          e.preventDefault();
          if (draft.trim()) void write(base, 'POST', { content: draft }).then((ok) => ok && setDraft(''));
        }}
      >
        <input
          className="input"
          value={draft}
          placeholder={translate('mb_inputPlaceholder')}
          aria-label={translate('mb_inputPlaceholder')}
          onChange={(e) => setDraft(e.target.value)}
        />
        <button type="submit" className="button button--small" disabled={!draft.trim()}>
          {translate('mb_add')}
        </button>
      </form>
    </>
  );
}

export function MemoryBrowserSection() {
  useLanguage();
  const [tab, setTab] = useState<Tab>('kv');
  return (
    <div className="panel-section" data-testid="panel-memory-browser">
      <div className="tabs" role="tablist">
        {TABS.map(([id, key]) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            className={tab === id ? 'tabs__tab tabs__tab--on' : 'tabs__tab'}
            onClick={() => setTab(id)}
          >
            {translate(key)}
          </button>
        ))}
      </div>
      <div role="tabpanel">
        {tab === 'kv' && <KeyValueTab />}
        {tab === 'auto' && <AutoTab />}
        {tab === 'user' && <FileTab key="user" target="user" />}
        {tab === 'memory' && <FileTab key="memory" target="memory" />}
      </div>
    </div>
  );
}
