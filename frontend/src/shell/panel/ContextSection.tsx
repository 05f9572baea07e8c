import { useEffect, useState, type ReactNode } from 'react';
import { ChevronDown, ChevronRight } from 'lucide-react';
import { apiFetch } from '../../api/client';
import { createRequestGuard } from '../../api/requestGuard';
import { translate, type TranslationKey } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { isRecord } from '../../util/storage';
import { useCurrentConversation } from '../chatLink';
import { CapacityBar } from './CapacityBar';

type Group = 'memories' | 'documents' | 'plugins' | 'usage';

const MAX_MEMORIES = 8;
const memoryGuard = createRequestGuard();
const documentGuard = createRequestGuard();
const pluginGuard = createRequestGuard();
const usageGuard = createRequestGuard();

interface Capacity {
  used: number;
  limit: number;
}

function capacityOf(value: unknown): Capacity | null {
  if (
    !isRecord(value) ||
    typeof value.used !== 'number' ||
    typeof value.limit !== 'number' ||
    value.limit <= 0
  )
    return null;
  return { used: value.used, limit: value.limit };
}

function localDate(date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

function Collapsible({
  id,
  open,
  onToggle,
  titleKey,
  children,
}: {
  id: Group;
  open: boolean;
  onToggle: (id: Group) => void;
  titleKey: TranslationKey;
  children: ReactNode;
}) {
  return (
    <section className="panel-group">
      <h3>
        <button
          type="button"
          className="panel-group__head"
          aria-expanded={open}
          aria-controls={`ctx-${id}`}
          onClick={() => onToggle(id)}
        >
          {open ? (
            <ChevronDown size={14} aria-hidden="true" />
          ) : (
            <ChevronRight size={14} aria-hidden="true" />
          )}
          {translate(titleKey)}
        </button>
      </h3>
      {open && (
        <div className="panel-group__body" id={`ctx-${id}`}>
          {children}
        </div>
      )}
    </section>
  );
}

function Memories() {
  const [memories, setMemories] = useState<Array<[string, string]>>([]);
  const [capacity, setCapacity] = useState<{ user: Capacity | null; memory: Capacity | null }>({
    user: null,
    memory: null,
  });
  useEffect(() => {
    const ticket = memoryGuard.begin();
    void Promise.allSettled([
      apiFetch<unknown>('/api/memories'),
      apiFetch<unknown>('/api/memories/capacity'),
    ]).then(([list, cap]) => {
      if (!ticket.isCurrent()) return;
      if (list.status === 'fulfilled' && isRecord(list.value)) {
        setMemories(
          Object.entries(list.value).map(([k, v]) => [k, typeof v === 'string' ? v : JSON.stringify(v)]),
        );
      }
      if (cap.status === 'fulfilled' && isRecord(cap.value)) {
        setCapacity({ user: capacityOf(cap.value.user), memory: capacityOf(cap.value.memory) });
      }
    });
  }, []);
  return (
    <>
      {capacity.user && (
        <CapacityBar
          label={translate('mb_userFiles')}
          ratio={capacity.user.used / capacity.user.limit}
          warnAt={0.75}
          errorAt={0.9}
        />
      )}
      {capacity.memory && (
        <CapacityBar
          label={translate('memCapEnvironment')}
          ratio={capacity.memory.used / capacity.memory.limit}
          warnAt={0.75}
          errorAt={0.9}
        />
      )}
      {memories.length === 0 ? (
        <p className="panel-empty">{translate('noMemories')}</p>
      ) : (
        <ul className="panel-list">
          {memories.slice(0, MAX_MEMORIES).map(([key, value]) => (
            <li key={key}>
              <strong>{key}</strong>
              <span className="panel-list__detail">{value}</span>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

interface DocumentItem {
  id: string;
  name: string;
  similarity?: number;
}

function Documents({
  conversationId,
  messageCount,
}: {
  conversationId: string | null;
  messageCount: number;
}) {
  const [loaded, setLoaded] = useState<{ conversationId: string; docs: DocumentItem[] } | null>(null);
  useEffect(() => {
    const ticket = documentGuard.begin();
    if (!conversationId) return;
    apiFetch<unknown>(`/api/conversations/${encodeURIComponent(conversationId)}/attachments`)
      .then((answer) => {
        if (!ticket.isCurrent() || !Array.isArray(answer)) return;
        setLoaded({
          conversationId,
          docs: answer.filter(isRecord).map((d) => ({
            id: String(d.id),
            name: String(d.original_name ?? d.filename ?? d.id),
            similarity: typeof d.similarity === 'number' ? d.similarity : undefined,
          })),
        });
      })
      .catch(() => ticket.isCurrent() && setLoaded({ conversationId, docs: [] }));
  }, [conversationId, messageCount]);
  // Documents of another conversation are never shown while this one loads.
  const docs = loaded && loaded.conversationId === conversationId ? loaded.docs : [];
  if (!docs.length) return <p className="panel-empty">{translate('noDocuments')}</p>;
  return (
    <ul className="panel-list">
      {docs.map((d) => (
        <li key={d.id}>
          <span>{d.name}</span>
          {d.similarity !== undefined && (
            <span className="panel-list__detail">{Math.round(d.similarity * 100)}%</span>
          )}
        </li>
      ))}
    </ul>
  );
}

function Plugins() {
  const [plugins, setPlugins] = useState<Array<{ name: string; label: string; icon: string }>>([]);
  useEffect(() => {
    const ticket = pluginGuard.begin();
    apiFetch<unknown>('/api/plugins')
      .then((answer) => {
        const list = Array.isArray(answer)
          ? answer
          : isRecord(answer) && Array.isArray(answer.plugins)
            ? answer.plugins
            : [];
        if (!ticket.isCurrent()) return;
        setPlugins(
          list
            .filter(isRecord)
            .filter((p) => p.enabled !== false)
            .map((p) => ({
              name: String(p.name),
              label: String(p.display_name || p.name),
              icon: typeof p.icon === 'string' ? p.icon : '🔌',
            })),
        );
      })
      .catch(() => undefined);
  }, []);
  if (!plugins.length) return <p className="panel-empty">{translate('noData')}</p>;
  return (
    <ul className="panel-list">
      {plugins.map((p) => (
        <li key={p.name}>
          <span aria-hidden="true">{p.icon}</span> {p.label}
        </li>
      ))}
    </ul>
  );
}

export interface UsageTotals {
  input: number;
  output: number;
  cached: number;
  total: number;
  cost: number;
}

function Usage({ session }: { session: UsageTotals | null }) {
  const [today, setToday] = useState<{ tokens: number; cost: number } | null>(null);
  useEffect(() => {
    if (session) return;
    const ticket = usageGuard.begin();
    apiFetch<unknown>('/api/analytics/usage?days=1')
      .then((answer) => {
        if (!ticket.isCurrent() || !isRecord(answer) || !Array.isArray(answer.by_day)) return;
        const entry = answer.by_day.filter(isRecord).find((d) => d.date === localDate());
        if (entry) setToday({ tokens: Number(entry.tokens) || 0, cost: Number(entry.cost) || 0 });
      })
      .catch(() => undefined);
  }, [session]);
  if (session) {
    return (
      <dl className="panel-stats">
        <dt>{translate('inputTokens')}</dt>
        <dd>{session.input.toLocaleString()}</dd>
        <dt>{translate('outputTokens')}</dt>
        <dd>{session.output.toLocaleString()}</dd>
        <dt>{translate('ctxBarCachedTokens')}</dt>
        <dd>{session.cached.toLocaleString()}</dd>
        <dt>{translate('totalTokens')}</dt>
        <dd>{session.total.toLocaleString()}</dd>
        <dt>{translate('cost')}</dt>
        <dd>${session.cost.toFixed(4)}</dd>
      </dl>
    );
  }
  if (!today) return <p className="panel-empty">{translate('noData')}</p>;
  return (
    <dl className="panel-stats" data-testid="usage-today">
      <dt>{translate('tu_todayTotal')}</dt>
      <dd>{today.tokens.toLocaleString()}</dd>
      <dt>{translate('cost')}</dt>
      <dd>${today.cost.toFixed(4)}</dd>
    </dl>
  );
}

export function ContextSection({ sessionUsage }: { sessionUsage: UsageTotals | null }) {
  useLanguage();
  const [open, setOpen] = useState<Group | null>('memories');
  const { id, messageCount } = useCurrentConversation();
  const toggle = (group: Group) => setOpen((o) => (o === group ? null : group));
  return (
    <div className="panel-section" data-testid="panel-context">
      <Collapsible id="memories" open={open === 'memories'} onToggle={toggle} titleKey="memories">
        <Memories />
      </Collapsible>
      <Collapsible id="documents" open={open === 'documents'} onToggle={toggle} titleKey="documents">
        <Documents conversationId={id} messageCount={messageCount} />
      </Collapsible>
      <Collapsible id="plugins" open={open === 'plugins'} onToggle={toggle} titleKey="activePlugins">
        <Plugins />
      </Collapsible>
      <Collapsible id="usage" open={open === 'usage'} onToggle={toggle} titleKey="tokenUsage">
        <Usage session={sessionUsage} />
      </Collapsible>
    </div>
  );
}
