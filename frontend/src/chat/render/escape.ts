/** Escapes text for use inside generated HTML, attribute values included. */
export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** Code and sources carried in data attributes are URL-encoded. */
export function encodeData(text: string): string {
  return encodeURIComponent(text);
}

/** Decodes a data attribute; a value that does not decode gives the empty text. */
export function decodeData(value: string | null | undefined): string {
  if (!value) return '';
  try {
    return decodeURIComponent(value);
  } catch {
    return '';
  }
}
