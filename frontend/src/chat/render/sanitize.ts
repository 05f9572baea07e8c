import createDOMPurify, { type Config } from 'dompurify';
import { encodeData } from './escape';
import { CONTROL_CLASSES, RESERVED_DATA_ATTRS, SLOT_ATTR, TRUST_ATTR, TRUST_MARKER } from './trust';

// Answers are written by a model, so their markup is hostile until proven
// otherwise. DOMPurify removes scripts and handlers; the walk after it enforces
// what the app needs on top: imitations of the renderer's own controls are
// dropped, links and URLs are narrowed to what is safe to follow, styles cannot
// lift anything out of the message box, and remote images wait for a click.
//
// The renderer's own code, diagram and diff blocks never pass through here as
// markup: the Markdown output holds an empty slot for each, named with a key
// made for that one render, and the walk puts the block, built as elements,
// in its place. However an answer's HTML wraps or swallows a slot, what it
// gets is that key, which opens nothing once the render is over.

// One instance per profile, each configured once: parsing a configuration on
// every call costs more than sanitising a streamed block.
const answerPurify = createDOMPurify(typeof window !== 'undefined' ? window : undefined);
const diagramPurify = createDOMPurify(typeof window !== 'undefined' ? window : undefined);

// The reserved data attributes pass DOMPurify only so that the walk can find
// and remove the elements that carry them.
const ALLOWED_EXTRA_ATTRS = [...RESERVED_DATA_ATTRS, TRUST_ATTR, SLOT_ATTR, 'class', 'target', 'rel'];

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

/**
 * Classes an answer's elements may keep: the highlighter's token colours and
 * the classes the Markdown step itself writes. Nothing that draws or works as
 * one of the app's controls.
 */
const KEPT_CLASS =
  /^(?:hljs-[\w-]+|language-[\w+#.-]+|inline-code|tool-result-collapse|tool-result-body|task-check)$/;

const CONTROL_CLASS_SET = new Set(CONTROL_CLASSES);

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
/** CSS values that load something: a url() and the image functions that take a bare address. */
const CSS_LOADS = /url\s*\(|image-set|image\s*\(|cross-fade|element\s*\(|src\s*\(/i;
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

function imitatesRendererControl(el: Element): boolean {
  if (el.localName === 'button') return true;
  for (const name of el.classList) if (CONTROL_CLASS_SET.has(name)) return true;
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

/** Attributes whose value is text to show or data, never a style or a reference to load. */
const TEXT_ATTR = /^(?:data-|aria-)|^(?:title|alt|id|name|lang|dir|role)$/;

function cleanAttributes(el: Element, styleProps: ReadonlySet<string>): void {
  for (const attr of [...el.attributes]) {
    const name = attr.name.toLowerCase();
    const shape = urlShape(attr.value);
    if (name.startsWith('on') || attr.value.includes(TRUST_MARKER)) {
      // An answer's attribute that swallowed a slot keeps none of its key.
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
    if (
      UNSAFE_URL_VALUE.test(shape) ||
      // A url() loads only where the value is a style: SVG presentation attributes.
      (!TEXT_ATTR.test(name) && shape.includes('url(') && !LOCAL_URL_REF.test(attr.value))
    ) {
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

function keepClasses(el: Element, keep: (name: string) => boolean): void {
  if (!el.hasAttribute('class')) return;
  const kept = [...el.getAttribute('class')!.split(/\s+/)].filter((name) => name && keep(name));
  if (kept.length) el.setAttribute('class', kept.join(' '));
  else el.removeAttribute('class');
}

/** Builds the renderer's own blocks for the slots of one render. */
export interface BlockSlots {
  key: string;
  build(index: number, doc: Document): Node;
}

/** The slot's block when `el` is a slot of this render not filled yet; the value is checked whole. */
function slotIndex(el: Element, slots: BlockSlots | undefined, used: Set<number>): number | null {
  const value = el.getAttribute(SLOT_ATTR);
  if (value === null) return null;
  el.removeAttribute(SLOT_ATTR);
  if (!slots || !value.startsWith(`${slots.key}:`)) return null;
  const index = Number(value.slice(slots.key.length + 1));
  if (!Number.isInteger(index) || index < 0 || used.has(index)) return null;
  used.add(index);
  return index;
}

function walk(root: ParentNode, doc: Document, slots: BlockSlots | undefined): void {
  const used = new Set<number>();
  // Collected first: the loop replaces and removes elements.
  for (const el of [...root.querySelectorAll('*')]) {
    if (!root.contains(el)) continue;
    const slot = slotIndex(el, slots, used);
    if (slot !== null && slots) {
      // Whatever answer markup took the slot in is replaced by the block itself.
      el.replaceWith(slots.build(slot, doc));
      continue;
    }
    el.removeAttribute(TRUST_ATTR);
    if (imitatesRendererControl(el)) {
      el.remove();
      continue;
    }
    keepClasses(el, (name) => KEPT_CLASS.test(name));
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
let inert: Document | null = null;

/**
 * One document without a window, made once: markup parsed into it loads
 * nothing and runs nothing, and no sanitising call builds a document of its own.
 */
function inertDocument(): Document {
  inert ??= document.implementation.createHTMLDocument('');
  return inert;
}

/**
 * Sanitises the HTML of a rendered answer into a box of the inert document
 * and fills the render's block slots. The caller takes the children out.
 */
export function sanitizeAnswer(html: string, slots?: BlockSlots): HTMLElement {
  if (!answerConfigured) {
    answerPurify.setConfig({ ...ANSWER_CONFIG, IN_PLACE: true });
    answerConfigured = true;
  }
  const doc = inertDocument();
  const box = doc.createElement('div');
  box.innerHTML = html;
  answerPurify.sanitize(box);
  walk(box, doc, slots);
  return box;
}

/** Sanitises the HTML of a rendered answer. */
export function sanitizeAnswerHtml(html: string, slots?: BlockSlots): string {
  return sanitizeAnswer(html, slots).innerHTML;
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
      if (!CSS_LOADS.test(rule.cssText)) out.push(rule.cssText);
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
      const local = LOCAL_URL_REF.test(value) && !/image|url\s*\(\s*['"]?[^#'"\s]/i.test(value);
      if (DIAGRAM_CSS_BLOCKED.test(property) || (CSS_LOADS.test(value) && !local)) {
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
    // A diagram's classes are the author's (`A:::name`): none may be one of the app's controls.
    keepClasses(el, (name) => !CONTROL_CLASS_SET.has(name));
    for (const attr of [...RESERVED_DATA_ATTRS, TRUST_ATTR, SLOT_ATTR]) el.removeAttribute(attr);
    cleanAttributes(el, DIAGRAM_STYLE_PROPS);
  }
  const doc = fragment.ownerDocument ?? document;
  const box = doc.createElement('div');
  box.appendChild(fragment);
  return box.innerHTML;
}
