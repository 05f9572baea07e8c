// Local times as the views print them.

const two = (n: number) => String(n).padStart(2, '0');

function dateOf(value: unknown): Date | null {
  if (typeof value !== 'string' && typeof value !== 'number') return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** "HH:MM", or "--:--" when the time cannot be read. */
export function hourMinute(value: unknown): string {
  const date = dateOf(value);
  return date ? `${two(date.getHours())}:${two(date.getMinutes())}` : '--:--';
}

/** "MM/DD HH:MM"; a time that cannot be read is returned as it came ("" when absent). */
export function monthDayTime(value: unknown): string {
  const date = dateOf(value);
  if (!date) return value === undefined || value === null ? '' : String(value);
  return `${two(date.getMonth() + 1)}/${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
}
