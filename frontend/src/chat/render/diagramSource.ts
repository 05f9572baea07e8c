// Mermaid lays a diagram out in the live page before the sanitiser sees its
// output, and while it does so it loads what the source names: an image node's
// picture, a participant's icon, an image in a class's style. Nothing an answer
// writes may reach the network by itself, so a source that names something to
// load is refused before Mermaid sees it; the message then shows it as text.

/** CSS that loads: url(), the image functions, imports. */
const CSS_LOAD = /url\s*\(|image-set|image\s*\(|cross-fade|element\s*\(|@import/i;

/** A CSS escape (`\75rl(`) can hide any of them inside a style. */
const CSS_ESCAPE = /\\[0-9a-f]/i;
const STYLE_STATEMENT = /classDef|style|cssClass|css/i;

/** A key naming a picture: its value must not be an address or a path. */
const PICTURE_KEY = /\b(?:img|image|icon|src|sprite|logo)\b["']?\s*[:=]\s*["']?([^"',}\n]*)/gi;
const ADDRESS_LIKE = /[/.\\%]/;

/** Markup or math that pulls in a picture. */
const PICTURE_MARKUP =
  /<\s*\/?\s*(?:img|image|svg|object|iframe|embed|link|style|video|audio|source|input)\b|\\(?:includegraphics|href|url)\b/i;

/** Whether rendering `source` could make the page load something. */
export function diagramLoadsSomething(source: string): boolean {
  if (CSS_LOAD.test(source) || PICTURE_MARKUP.test(source)) return true;
  if (CSS_ESCAPE.test(source) && STYLE_STATEMENT.test(source)) return true;
  for (const match of source.matchAll(PICTURE_KEY)) {
    if (ADDRESS_LIKE.test(match[1])) return true;
  }
  return false;
}
