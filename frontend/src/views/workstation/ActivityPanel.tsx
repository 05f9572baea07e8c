import { useMemo, useState } from 'react';
import { useNow } from '../../components/useNow';
import { translate } from '../../i18n';
import { useWorkstationStore } from '../../stores/workstationStore';

// The entity's recent activities, newest last, with a text filter.

export function relativeTime(ms: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - ms) / 1000));
  if (seconds < 60) return `${seconds}s`;
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m`;
  return new Date(ms).toLocaleTimeString();
}

export function ActivityPanel() {
  const activities = useWorkstationStore((s) => s.consciousnessActivities);
  const [text, setText] = useState('');
  const now = useNow(activities.length > 0);
  const shown = useMemo(() => {
    const needle = text.trim().toLowerCase();
    return needle ? activities.filter((a) => a.content.toLowerCase().includes(needle)) : activities;
  }, [activities, text]);
  return (
    <section className="ws-activity" aria-label={translate('wsActivity')} data-testid="activity-panel">
      <input
        type="search"
        value={text}
        placeholder={translate('search')}
        aria-label={translate('search')}
        onChange={(e) => setText(e.target.value)}
      />
      {activities.length === 0 ? (
        <div className="ws-empty">
          <p>{translate('wsWaiting')}</p>
          <p className="ws-muted">{translate('as_inputHint')}</p>
          <p className="ws-muted">{translate('as_activityHint')}</p>
        </div>
      ) : (
        <ul className="ws-activity__list">
          {shown.map((a, i) => (
            <li key={`${a.timestamp}-${i}`} className="ws-activity__row">
              <span className="ws-activity__type">{a.type}</span> <span>{a.content}</span>{' '}
              <span className="ws-muted">{relativeTime(a.timestamp, now)}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
