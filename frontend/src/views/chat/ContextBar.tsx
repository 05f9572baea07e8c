import { useEffect, useState } from 'react';
import { useChatStore } from '../../chat/chatStore';
import { translate, type TranslationKey } from '../../i18n';
import { useLanguage } from '../../i18n/useTranslation';
import { useModelsStore } from '../../stores/modelsStore';
import { useTokenUsageStore, type ContextBreakdown } from '../../stores/tokenUsageStore';

const CATEGORIES: ReadonlyArray<[keyof ContextBreakdown, TranslationKey, string]> = [
  ['system', 'ctxBarSystem', 'accent'],
  ['context_data', 'ctxBarContextData', 'teal'],
  ['history', 'ctxBarHistory', 'sky'],
  ['input', 'ctxBarInput', 'amber'],
  ['tools', 'ctxBarTools', 'violet'],
  ['overhead', 'ctxBarOverhead', 'slate'],
];

const share = (part: number, whole: number) => (whole > 0 ? Math.round((part / whole) * 100) : 0);

/** How full the conversation's context window is, what fills it, and a way to compress it. */
export function ContextBar({ conversationId }: { conversationId: string }) {
  useLanguage();
  const model = useModelsStore((s) => s.selectedModel);
  const stats = useTokenUsageStore((s) => s.contextStatsByConv[conversationId] ?? null);
  const loading = useTokenUsageStore((s) => s.contextLoadingByConv[conversationId] === true);
  const compressing = useTokenUsageStore((s) => s.compressingByConv[conversationId] === true);
  const messageCount = useChatStore((s) => s.messages.length);
  const isStreaming = useChatStore((s) => s.isStreaming);
  const [breakdown, setBreakdown] = useState(false);
  const hasStats = stats !== null;

  useEffect(() => {
    void useTokenUsageStore.getState().loadConversationContextStats(conversationId, model);
  }, [conversationId, model]);
  useEffect(() => {
    if (!hasStats && messageCount > 0) {
      void useTokenUsageStore.getState().loadConversationContextStats(conversationId, model);
    }
    // Only a new message count asks again, and only while there are none yet.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [messageCount]);

  if (!stats) {
    return (
      <div className="context-bar" data-testid="context-bar">
        {translate('ctxBarWindow')} · {translate(loading ? 'loading' : 'noData')}
      </div>
    );
  }
  const ratio = stats.usage_ratio;
  const tone = ratio >= 0.9 ? 'error' : ratio >= 0.75 ? 'warning' : 'ok';
  const percent = Math.round(ratio * 100);
  const source =
    stats.source === 'turn'
      ? translate('ctxBarTurnSource')
      : stats.source === 'estimate'
        ? translate('ctxBarEstimateSource')
        : stats.source;
  return (
    <div className="context-bar" data-testid="context-bar">
      <div className="context-bar__row">
        <span>
          {translate('ctxBarWindow')} {stats.context_tokens.toLocaleString()}/
          {stats.context_window.toLocaleString()} {translate('ctxBarTokUnit')} ({percent}%)
        </span>
        <span className="context-bar__meter" aria-hidden="true">
          <span
            className={`capacity__fill capacity__fill--${tone}`}
            style={{ width: `${Math.min(100, percent)}%` }}
          />
        </span>
        <span title={translate('ctxBarCacheDetail')}>
          {translate('ctxBarCacheHit')}{' '}
          {stats.cache_hit_rate === null ? '—' : `${(stats.cache_hit_rate * 100).toFixed(1)}%`}
        </span>
        <span title={translate('ctxBarCompressDetail')}>
          {translate('ctxBarCompressions')} {stats.compression_count}
        </span>
        <button
          type="button"
          className="link-button"
          disabled={compressing || isStreaming}
          onClick={() => void useTokenUsageStore.getState().compressConversation(conversationId)}
        >
          {translate(compressing ? 'ctxBarCompressing' : 'ctxBarCompressNow')}
        </button>
        <button
          type="button"
          className="link-button"
          aria-expanded={breakdown}
          onClick={() => setBreakdown((b) => !b)}
        >
          {translate('ctxBarBreakdown')}
        </button>
      </div>
      {breakdown && (
        <div className="context-bar__breakdown" data-testid="context-breakdown">
          <div className="context-bar__stack" aria-hidden="true">
            {CATEGORIES.map(([key, , colour]) => (
              <span
                key={key}
                className={`seg seg--${colour}`}
                style={{ width: `${share(stats.breakdown[key], stats.context_tokens)}%` }}
              />
            ))}
          </div>
          <ul className="context-bar__list">
            {CATEGORIES.map(([key, label, colour]) => (
              <li key={key}>
                <span className={`seg-dot seg--${colour}`} aria-hidden="true" />
                {translate(label)}: {stats.breakdown[key].toLocaleString()} (
                {share(stats.breakdown[key], stats.context_tokens)}%)
              </li>
            ))}
            <li>
              {translate('ctxBarOutputReserve')}: {stats.output_reserve.toLocaleString()}
            </li>
            <li>{source}</li>
            <li>
              {stats.model} ·{' '}
              {stats.window_estimated ? translate('ctxBarWindowEstimated') : stats.window_source}
            </li>
          </ul>
        </div>
      )}
    </div>
  );
}
