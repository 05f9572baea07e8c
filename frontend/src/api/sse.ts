// Streamed answers of POST endpoints use server-sent-events framing: UTF-8
// lines "data: <json>", some streams ending with "data: [DONE]". Every reader
// of such a stream goes through here.

const DATA_PREFIX = 'data: ';

export interface SseReadOptions {
  /** Trim each line before looking for the prefix (default true). */
  trim?: boolean;
  signal?: AbortSignal;
}

/**
 * Reads `body` to its end (or to `[DONE]`) and hands each parsed event to
 * `onEvent`. Lines that are not JSON are skipped. Resolves when the stream
 * ends; rejects when reading fails (an abort included).
 */
export async function readSseStream(
  body: ReadableStream<Uint8Array>,
  onEvent: (event: unknown) => void,
  options: SseReadOptions = {},
): Promise<void> {
  const trim = options.trim ?? true;
  const reader = body.getReader();
  const decoder = new TextDecoder('utf-8');
  let rest = '';
  const cancel = () => void reader.cancel().catch(() => undefined);
  options.signal?.addEventListener('abort', cancel, { once: true });
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) {
        rest += decoder.decode();
        if (rest && handleLine(rest, trim, onEvent)) return;
        return;
      }
      rest += decoder.decode(value, { stream: true });
      const lines = rest.split('\n');
      rest = lines.pop() ?? '';
      for (const line of lines) {
        if (handleLine(line, trim, onEvent)) {
          cancel();
          return;
        }
      }
    }
  } finally {
    options.signal?.removeEventListener('abort', cancel);
  }
}

/** Answers true when the line ends the stream. */
function handleLine(raw: string, trim: boolean, onEvent: (event: unknown) => void): boolean {
  const line = trim ? raw.trim() : raw.replace(/\r$/, '');
  if (!line.startsWith(DATA_PREFIX)) return false;
  const data = line.slice(DATA_PREFIX.length);
  if (data.trim() === '[DONE]') return true;
  let event: unknown;
  try {
    event = JSON.parse(data);
  } catch {
    return false;
  }
  onEvent(event);
  return false;
}
