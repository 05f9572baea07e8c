import type { ProactiveMessage } from '../api/consciousness';
import { writeLocal } from '../util/storage';

// A reply to one of the entity's messages: the orb window leaves the message
// under this key and opens the main window's chat, which puts it into the
// input as a quote for the user to answer.

export const ORB_REPLY_KEY = 'orb-reply';

/** The message as a Markdown quote, followed by an empty line for the answer. */
export function replyQuote(message: Pick<ProactiveMessage, 'title' | 'content'>): string {
  const text = [message.title, message.content].filter((part) => part && part.trim()).join('\n');
  const quoted = text
    .split('\n')
    .map((line) => `> ${line}`)
    .join('\n');
  return `${quoted}\n\n`;
}

/** The quote from a stored reply, or null when the value is not one. */
export function parseReply(value: string | null): string | null {
  if (!value) return null;
  try {
    const parsed: unknown = JSON.parse(value);
    if (parsed && typeof parsed === 'object' && typeof (parsed as { text?: unknown }).text === 'string')
      return (parsed as { text: string }).text;
  } catch {
    // Not one of ours.
  }
  return null;
}

/** Leaves a reply to `message` for the main window (a new value each time, so each one is seen). */
export function leaveReply(message: Pick<ProactiveMessage, 'id' | 'title' | 'content'>): void {
  writeLocal(ORB_REPLY_KEY, JSON.stringify({ id: message.id, text: replyQuote(message), at: Date.now() }));
}
