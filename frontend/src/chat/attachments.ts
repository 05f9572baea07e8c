import { apiUpload, ApiError } from '../api/client';
import { translate, translateFormat } from '../i18n';

// Files chosen for a message: each is uploaded to the conversation before the
// message is sent; the message goes out only when every file is uploaded.

export interface AttachmentItem {
  /** A running counter, a colon and the file name. */
  key: string;
  file: File;
  /** The conversation it was uploaded to, and its document id there. */
  uploadedTo?: string;
  documentId?: number;
  failure?: { reason: string; retryable: boolean };
}

let counter = 0;

export function createAttachmentItems(files: Iterable<File>): AttachmentItem[] {
  return [...files].map((file) => {
    counter += 1;
    return { key: `${counter}:${file.name}`, file };
  });
}

const RETRYABLE_CODES = new Set(['DOC_7011', 'DOC_7012']);

/** Server trouble and rate limits may pass; a refusal of the file itself does not. */
export function isRetryableUploadError(err: unknown): boolean {
  if (err instanceof ApiError)
    return err.status >= 500 || err.status === 429 || RETRYABLE_CODES.has(err.code);
  return true;
}

export interface UploadOutcome {
  /** Every item uploaded to this conversation. */
  ok: boolean;
  items: AttachmentItem[];
  /** Document ids of all items, in order, when ok. */
  documentIds: number[];
  /** The text the input shows when not ok. */
  hint: string;
}

async function uploadOne(item: AttachmentItem, conversationId: string): Promise<AttachmentItem> {
  const form = new FormData();
  form.append('file', item.file, item.file.name);
  form.append('conversation_id', conversationId);
  try {
    const reply = await apiUpload<unknown>('/api/documents/upload', form);
    const id =
      typeof reply === 'object' && reply !== null
        ? (reply as Record<string, unknown>).document_id
        : undefined;
    if (typeof id !== 'number' || !Number.isFinite(id)) throw new Error(translate('uploadFailed'));
    return { key: item.key, file: item.file, uploadedTo: conversationId, documentId: id };
  } catch (err) {
    const reason = err instanceof Error && err.message ? err.message : translate('uploadFailed');
    return { key: item.key, file: item.file, failure: { reason, retryable: isRetryableUploadError(err) } };
  }
}

/** Uploads every item not yet uploaded to this conversation. Never throws. */
export async function uploadAttachments(
  items: AttachmentItem[],
  conversationId: string,
): Promise<UploadOutcome> {
  const done = await Promise.all(
    items.map((item) =>
      item.uploadedTo === conversationId && item.documentId !== undefined
        ? Promise.resolve(item)
        : uploadOne(item, conversationId),
    ),
  );
  const failed = done.filter((item) => item.failure);
  if (failed.length === 0) {
    return { ok: true, items: done, documentIds: done.map((item) => item.documentId as number), hint: '' };
  }
  const lines = failed.map((item) =>
    translateFormat('attachFailedNamed', { name: item.file.name, reason: item.failure?.reason ?? '' }),
  );
  const allRetryable = failed.every((item) => item.failure?.retryable);
  lines.push(translate(allRetryable ? 'attachRetryHint' : 'attachReplaceHint'));
  return { ok: false, items: done, documentIds: [], hint: lines.join(' ') };
}
