import createDOMPurify, { type Config } from 'dompurify';
import { encodeData } from './escape';
import { RESERVED_CLASSES, RESERVED_DATA_ATTRS, TRUST_ATTR, TRUST_MARKER } from './trust';

// Answers are written by a model, so their markup is hostile until proven
// otherwise. DOMPurify removes scripts and handlers; the walk after it enforces
// what the app needs on top: imitations of the renderer's own controls are
// dropped, links and URLs are narrowed to what is safe to follow, styles cannot
// lift anything out of the message box, and remote images wait for a click.

// One instance per profile, each configured once: parsing a configuration on
// every call costs more than sanitising a streamed block.
const answerPurify = createDOMPurify(typeof window !== 'undefined' ? window : undefined);
const diagramPurify = createDOMPurify(typeof window !== 'undefined' ? window : undefined);

const ALLOWED_EXTRA_ATTRS = [
  'data-chart',
  'data-code',
  'data-lang',
  'data-run',
  'data-diff',
  'data-src',
  'data-alt',
  TRUST_ATTR,
  'class',
  'target',
  'rel',
];

/** Form controls, media that loads by itself, and top-layer or positioned elements. */
const FORBIDDEN_TAGS = [
  'style',
  'form',
  'input',
  'textarea',
  'select',
  'option',
  'optgroup',
  'datalist',
  'output',
  'dialog',
  'video',
  'audio',
  'source',
  'track',
  'picture',
  'image',
  'feimage',
  'foreignobject',
  'meta',
  'link',
  'base',
  'iframe',
  'frame',
  'object',
  'embed',
  'portal',
];

const FORBIDDEN_ATTRS = [
  'srcset',
  'background',
  'poster',
  'action',
  'formaction',
  'ping',
  'download',
  'popover',
  'popovertarget',
  'popovertargetaction',
  'autofocus',
  'tabindex',
  'accesskey',
  'contenteditable',
];

const ANSWER_CONFIG: Config = {
  ADD_TAGS: ['div'],
  ADD_ATTR: ALLOWED_EXTRA_ATTRS,
  ALLOW_DATA_ATTR: false,
  FORBID_TAGS: FORBIDDEN_TAGS,
  FORBID_ATTR: FORBIDDEN_ATTRS,
  SANITIZE_NAMED_PROPS: true,
};

/** Classes an answer's elements may keep: the highlighter's and the renderer's layout classes. */
const KEPT_CLASS =
  /^(?:hljs(?:-[\w-]+)?|language-[\w+#.-]+|inline-code|code-lang|code-block-header|code-block-actions|tool-result-collapse|tool-result-body|task-check)$/;

const RESERVED_CLASS_SET = new Set(RESERVED_CLASSES);

/** Inline style properties an answer may set; nothing that positions, moves or paints outside. */
const ANSWER_STYLE_PROPS = new Set([
  'color',
  'background-color',
  'text-align',
  'font-weight',
  'font-style',
  'text-decoration',
  'vertical-align',
  'white-space',
]);

/** Presentation properties a diagram's own SVG uses. */
const DIAGRAM_STYLE_PROPS = new Set([
  ...ANSWER_STYLE_PROPS,
  'fill',
  'fill-opacity',
  'stroke',
  'stroke-width',
  'stroke-dasharray',
  'stroke-opacity',
  'stroke-linecap',
  'stroke-linejoin',
  'opacity',
  'font-size',
  'font-family',
  'text-anchor',
  'dominant-baseline',
  'alignment-baseline',
  'max-width',
  'display',
  'line-height',
  'marker-end',
  'marker-start',
]);

const UNSAFE_STYLE_VALUE = /url\s*\(|image-set|expression|@import|\\|javascript:|behavior/i;
const UNSAFE_URL_VALUE = /^(?:javascript|vbscript|data|livescript|mocha|file|blob|filesystem):/i;
const LOCAL_URL_REF = /url\s*\(\s*['"]?#/i;
const SAFE_IMAGE_DATA = /^data:image\/(?:png|gif|jpe?g|webp|bmp|avif|x-icon|svg\+xml)[;,]/i;
const HTTP_URL = /^https?:\/\//i;

/** Keeps only allowed, harmless declarations of an inline style. */
export function filterStyle(style: string, allowed: ReadonlySet<string> = ANSWER_STYLE_PROPS): string {
  const kept: string[] = [];
  for (const declaration of style.split(';')) {
    const colon = declaration.indexOf(':');
    if (colon < 0) continue;
    const property = declaration.slice(0, colon).trim().toLowerCase();
    const value = declaration.slice(colon + 1).trim();
    if (!allowed.has(property) || !value) continue;
    if (
      UNSAFE_STYLE_VALUE.test(value) &&
      !(LOCAL_URL_REF.test(value) && !/url\s*\(\s*['"]?[^#'"\s]/i.test(value))
    ) {
      continue;
    }
    kept.push(`${property}: ${value.replace(/!important/gi, '').trim()}`);
  }
  return kept.join('; ');
}

/** What a URL-bearing value is once control characters and white space are ignored. */
function urlShape(value: string): string {
  // eslint-disable-next-line no-control-regex
  return value.replace(/[\u0000-\u0020\u007f-\u009f]+/g, '').toLowerCase();
}

function isTrusted(el: Element): boolean {
  return el.getAttribute(TRUST_ATTR) === TRUST_MARKER;
}

function imitatesRendererControl(el: Element): boolean {
  if (el.localName === 'button') return true;
  for (const name of el.classList) if (RESERVED_CLASS_SET.has(name)) return true;
  return RESERVED_DATA_ATTRS.some((attr) => el.hasAttribute(attr));
}

function hostOf(src: string): string | null {
  try {
    const base = typeof location !== 'undefined' ? location.href : 'http://localhost/';
    return new URL(src, base).host || null;
  } catch {
    return null;
  }
}

/** A remote picture becomes a button that loads it on request. */
function imagePlaceholder(img: Element, doc: Document): Node | null {
  const src = (img.getAttribute('src') ?? '').trim();
  const alt = img.getAttribute('alt') ?? '';
  const host = src ? hostOf(src) : null;
  if (!host) {
    return alt ? doc.createTextNode(alt) : null;
  }
  const button = doc.createElement('button');
  button.setAttribute('type', 'button');
  button.setAttribute('class', 'remote-image');
  button.setAttribute('data-src', encodeData(src));
  button.setAttribute('data-alt', encodeData(alt));
  button.setAttribute('title', src);
  button.textContent = alt ? `🖼 ${host} — ${alt}` : `🖼 ${host}`;
  return button;
}

function cleanAttributes(el: Element, styleProps: ReadonlySet<string>): void {
  for (const attr of [...el.attributes]) {
    const name = attr.name.toLowerCase();
    const shape = urlShape(attr.value);
    if (name.startsWith('on')) {
      el.removeAttribute(attr.name);
      continue;
    }
    if (name === 'style') {
      const style = filterStyle(attr.value, styleProps);
      if (style) el.setAttribute('style', style);
      else el.removeAttribute('style');
      continue;
    }
    if (name === 'src' && el.localName === 'img' && SAFE_IMAGE_DATA.test(attr.value.trim())) continue;
    if (UNSAFE_URL_VALUE.test(shape) || (shape.includes('url(') && !LOCAL_URL_REF.test(attr.value))) {
      el.removeAttribute(attr.name);
      continue;
    }
    if (
      (name === 'href' || name === 'xlink:href') &&
      el.localName !== 'a' &&
      !attr.value.trim().startsWith('#')
    ) {
      // Outside links, references may only point inside the document (SVG gradients, markers).
      el.removeAttribute(attr.name);
      continue;
    }
    if (name === 'src' && el.localName !== 'img') el.removeAttribute(attr.name);
  }
}

function cleanLink(a: Element): void {
  a.removeAttribute('target');
  a.removeAttribute('rel');
  for (const name of ['href', 'xlink:href']) {
    const value = a.getAttribute(name);
    if (value === null) continue;
    const trimmed = value.trim();
    if (HTTP_URL.test(trimmed)) {
      a.setAttribute('target', '_blank');
      a.setAttribute('rel', 'noopener noreferrer');
    } else if (trimmed.startsWith('#') && name === 'href') {
      // Ids of answers carry DOMPurify's prefix; in-page anchors follow it.
      if (trimmed.length > 1 && !trimmed.startsWith('#user-content-')) {
        a.setAttribute('href', `#user-content-${trimmed.slice(1)}`);
      }
    } else {
      a.removeAttribute(name);
    }
  }
}

function cleanClasses(el: Element, trusted: boolean): void {
  if (!el.hasAttribute('class')) return;
  const kept = [...el.classList].filter(
    (name) => KEPT_CLASS.test(name) || (trusted && RESERVED_CLASS_SET.has(name)),
  );
  if (kept.length) el.setAttribute('class', kept.join(' '));
  else el.removeAttribute('class');
}

function walk(root: ParentNode, doc: Document): void {
  // Collected first: the loop replaces and removes elements.
  for (const el of [...root.querySelectorAll('*')]) {
    if (!root.contains(el)) continue;
    const trusted = isTrusted(el);
    el.removeAttribute(TRUST_ATTR);
    if (!trusted && imitatesRendererControl(el)) {
      el.remove();
      continue;
    }
    if (!trusted) {
      for (const attr of RESERVED_DATA_ATTRS) el.removeAttribute(attr);
    }
    cleanClasses(el, trusted);
    cleanAttributes(el, ANSWER_STYLE_PROPS);
    if (el.localName === 'a') cleanLink(el);
    if (el.localName === 'img' && !SAFE_IMAGE_DATA.test((el.getAttribute('src') ?? '').trim())) {
      const placeholder = imagePlaceholder(el, doc);
      if (placeholder) el.replaceWith(placeholder);
      else el.remove();
    }
  }
}

let answerConfigured = false;
let diagramConfigured = false;

/** Sanitises the HTML of a rendered answer. */
export function sanitizeAnswerHtml(html: string): string {
  if (!answerConfigured) {
    answerPurify.setConfig({ ...ANSWER_CONFIG, RETURN_DOM_FRAGMENT: true });
    answerConfigured = true;
  }
  const fragment = answerPurify.sanitize(html) as unknown as DocumentFragment | null;
  if (!fragment) return '';
  const doc = fragment.ownerDocument ?? document;
  walk(fragment, doc);
  const box = doc.createElement('div');
  box.appendChild(fragment);
  return box.innerHTML;
}

const DIAGRAM_CONFIG: Config = {
  USE_PROFILES: { svg: true, svgFilters: true },
  ADD_TAGS: ['style'],
  FORBID_TAGS: [
    'foreignobject',
    'image',
    'feimage',
    'a',
    'use',
    'script',
    'animate',
    'set',
    'animatemotion',
    'animatetransform',
  ],
  FORBID_ATTR: ['href', 'xlink:href', ...FORBIDDEN_ATTRS],
};

/** Properties a diagram's style sheet may not set. */
const DIAGRAM_CSS_BLOCKED =
  /^(?:position|z-index|inset|top|left|right|bottom|content|behavior|-moz-binding)$/i;

/**
 * Keeps only the rules of a diagram's style sheet that apply inside the
 * diagram itself (every selector starts with its id), without positioning
 * and without remote URLs. Without a CSS parser the sheet is dropped.
 */
export function filterDiagramCss(css: string, scopeId: string): string {
  if (typeof CSSStyleSheet === 'undefined' || !('replaceSync' in CSSStyleSheet.prototype)) return '';
  const sheet = new CSSStyleSheet();
  try {
    sheet.replaceSync(css);
  } catch {
    return '';
  }
  const scope = `#${scopeId}`;
  const out: string[] = [];
  for (const rule of [...sheet.cssRules]) {
    if (rule instanceof CSSKeyframesRule) {
      if (!/url\s*\(/i.test(rule.cssText)) out.push(rule.cssText);
      continue;
    }
    if (!(rule instanceof CSSStyleRule)) continue;
    const selectors = rule.selectorText.split(',').map((s) => s.trim());
    if (
      !selectors.every(
        (s) =>
          s === scope ||
          s.startsWith(`${scope} `) ||
          s.startsWith(`${scope}.`) ||
          s.startsWith(`${scope}>`) ||
          s.startsWith(`${scope}:`),
      )
    ) {
      continue;
    }
    const style = rule.style;
    for (const property of [...style]) {
      const value = style.getPropertyValue(property);
      if (DIAGRAM_CSS_BLOCKED.test(property) || (/url\s*\(/i.test(value) && !LOCAL_URL_REF.test(value))) {
        style.removeProperty(property);
      }
    }
    out.push(rule.cssText);
  }
  return out.join('\n');
}

/** Sanitises a diagram's SVG: the SVG profile, scoped styles, no links, nothing remote. */
export function sanitizeDiagramSvg(svg: string, scopeId: string): string {
  if (!diagramConfigured) {
    diagramPurify.setConfig({ ...DIAGRAM_CONFIG, RETURN_DOM_FRAGMENT: true });
    diagramConfigured = true;
  }
  const fragment = diagramPurify.sanitize(svg) as unknown as DocumentFragment | null;
  if (!fragment) return '';
  for (const el of [...fragment.querySelectorAll('*')]) {
    if (el.localName === 'style') {
      el.textContent = filterDiagramCss(el.textContent ?? '', scopeId);
      continue;
    }
    cleanAttributes(el, DIAGRAM_STYLE_PROPS);
  }
  const doc = fragment.ownerDocument ?? document;
  const box = doc.createElement('div');
  box.appendChild(fragment);
  return box.innerHTML;
}
