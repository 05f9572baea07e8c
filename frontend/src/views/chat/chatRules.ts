import { translate, translateFormat, type TranslationKey } from '../../i18n';

// Pure rules of the chat view: list grouping and times, slash commands, attachment limits.

const pad = (n: number) => String(n).padStart(2, '0');

/** The local calendar date "YYYY-MM-DD" of a moment. */
export function localDateKey(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export interface ConversationGroup<T> {
  key: string;
  label: string;
  items: T[];
}

const DAY_MS = 86_400_000;

function startOfDay(date: Date, daysBack = 0): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() - daysBack).getTime();
}

/**
 * Pinned first; the rest by their last update against the local clock: today,
 * yesterday, the 7 days before today, this month, then one group per month,
 * newest first. Inside a group the order is the one given.
 */
export function groupConversations<T extends { pinned: boolean; updated_at: string }>(
  conversations: readonly T[],
  now: Date = new Date(),
): ConversationGroup<T>[] {
  const today = startOfDay(now);
  const yesterday = startOfDay(now, 1);
  const weekStart = today - 7 * DAY_MS;
  const monthStart = new Date(now.getFullYear(), now.getMonth(), 1).getTime();
  const fixed: Record<string, ConversationGroup<T>> = {
    pinned: { key: 'pinned', label: translate('pinned'), items: [] },
    today: { key: 'today', label: translate('today'), items: [] },
    yesterday: { key: 'yesterday', label: translate('yesterday'), items: [] },
    week: { key: 'week', label: translate('thisWeek'), items: [] },
    month: { key: 'month', label: translate('cl_thisMonth'), items: [] },
  };
  const months = new Map<string, { year: number; month: number; items: T[] }>();
  for (const c of conversations) {
    if (c.pinned) {
      fixed.pinned.items.push(c);
      continue;
    }
    const at = new Date(c.updated_at);
    const t = at.getTime();
    if (Number.isNaN(t) || t >= today) fixed.today.items.push(c);
    else if (t >= yesterday) fixed.yesterday.items.push(c);
    else if (t >= weekStart) fixed.week.items.push(c);
    else if (t >= monthStart) fixed.month.items.push(c);
    else {
      const key = `${at.getFullYear()}-${pad(at.getMonth() + 1)}`;
      let group = months.get(key);
      if (!group) months.set(key, (group = { year: at.getFullYear(), month: at.getMonth() + 1, items: [] }));
      group.items.push(c);
    }
  }
  const monthly = [...months.entries()]
    .sort(([a], [b]) => (a < b ? 1 : -1))
    .map(([key, g]) => ({
      key,
      label:
        g.year === now.getFullYear()
          ? translate(`cl_month${g.month}` as TranslationKey)
          : translateFormat('cl_yearMonth', { year: g.year, month: g.month }),
      items: g.items,
    }));
  return [...Object.values(fixed), ...monthly].filter((g) => g.items.length > 0);
}

/** "Just now", minutes, hours, "yesterday", days. */
export function relativeTime(iso: string, now: Date = new Date()): string {
  const t = new Date(iso).getTime();
  if (Number.isNaN(t)) return '';
  const seconds = Math.max(0, (now.getTime() - t) / 1000);
  if (seconds < 60) return translate('qa_justNow');
  if (seconds < 3600) return translateFormat('qa_minutesAgo', { n: Math.floor(seconds / 60) });
  if (seconds < 86_400) return translateFormat('qa_hoursAgo', { n: Math.floor(seconds / 3600) });
  const days = Math.floor(seconds / 86_400);
  return days === 1 ? translate('yesterday') : translateFormat('qa_daysAgo', { n: days });
}

export const SLASH_COMMANDS: ReadonlyArray<{ name: string; descKey: TranslationKey }> = [
  { name: '/translate', descKey: 'translationDesc' },
  { name: '/summary', descKey: 'summarizeDesc' },
  { name: '/code', descKey: 'codeGenerationDesc' },
  { name: '/agent', descKey: 'startAgentMode' },
  { name: '/image', descKey: 'generateImage' },
  { name: '/search', descKey: 'searchWeb' },
  { name: '/analyze', descKey: 'analyzeDocument' },
  { name: '/compare', descKey: 'compareContent' },
];

/** The commands the popup offers for a draft; none unless it begins with "/" and holds no whitespace. */
export function slashMatches(draft: string): typeof SLASH_COMMANDS {
  if (!draft.startsWith('/') || /\s/.test(draft)) return [];
  const needle = draft.toLowerCase();
  return SLASH_COMMANDS.filter(
    (c) => c.name.includes(needle) || translate(c.descKey).toLowerCase().includes(needle),
  );
}

export const MAX_ATTACHMENT_MB = 25;
export const ALLOWED_EXTENSIONS = new Set(
  'txt md pdf doc docx csv json xml html js ts py java c cpp go rs rb sh png jpg jpeg gif webp svg bmp zip tar gz tgz xlsx pptx yaml yml toml'.split(
    ' ',
  ),
);

/** Why a file cannot be attached, or null when it can. */
export function attachmentProblem(file: { name: string; size: number }): string | null {
  if (file.size > MAX_ATTACHMENT_MB * 1024 * 1024)
    return translateFormat('fileTooLarge', { max: MAX_ATTACHMENT_MB });
  const dot = file.name.lastIndexOf('.');
  const ext = dot >= 0 ? file.name.slice(dot + 1).toLowerCase() : '';
  return ALLOWED_EXTENSIONS.has(ext) ? null : translate('fileTypeNotAllowed');
}

/** A pasted image becomes a PNG file with a time-stamped name. */
export function pastedImageName(now = Date.now()): string {
  return `screenshot_${now}.png`;
}
