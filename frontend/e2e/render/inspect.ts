// Checks, in the page, what a rendered answer left in the DOM.

const FORBIDDEN_TAGS = new Set([
  'script',
  'iframe',
  'frame',
  'object',
  'embed',
  'form',
  'input',
  'textarea',
  'select',
  'option',
  'style',
  'link',
  'meta',
  'base',
  'dialog',
  'video',
  'audio',
  'source',
  'picture',
  'image',
  'feimage',
  'foreignobject',
  'use',
  'animate',
  'set',
]);
const FORBIDDEN_ATTRS =
  /^(?:on.*|srcset|background|poster|ping|formaction|action|popover|popovertarget|download)$/i;
const RESERVED_CLASSES = [
  'code-run-btn',
  'code-copy-btn',
  'code-block-wrapper',
  'mermaid-block',
  'diff-block',
];
const RESERVED_DATA = ['data-code', 'data-chart', 'data-diff', 'data-run', 'data-lang', 'data-zorvi-trusted'];
// eslint-disable-next-line no-control-regex
const shape = (value: string) => value.replace(/[\u0000-\u0020\u007f-\u009f]+/g, '').toLowerCase();

/**
 * Problems found under `root`: script or handler, dangerous URL, imitation of
 * the renderer's controls, positioning out of the box. `ownBlocks` allows the
 * renderer's own code, diagram and diff blocks (answers that contain fences).
 */
export function inspectAnswer(root: Element, ownBlocks = false): string[] {
  const problems: string[] = [];
  for (const el of root.querySelectorAll('*')) {
    const tag = el.localName.toLowerCase();
    const inOwnBlock = ownBlocks && el.closest('.code-block-wrapper, .mermaid-block, .diff-block') !== null;
    const inDiagram = el.closest('.mermaid-diagram') !== null;
    if (FORBIDDEN_TAGS.has(tag) && !(inDiagram && tag === 'style')) problems.push(`tag <${tag}>`);
    if (tag === 'button' && !el.classList.contains('remote-image') && !inOwnBlock) problems.push('button');
    if (!inOwnBlock && RESERVED_CLASSES.some((c) => el.classList.contains(c))) {
      problems.push(`reserved class on <${tag}>`);
    }
    for (const attr of el.attributes) {
      const name = attr.name.toLowerCase();
      const value = shape(attr.value);
      if (FORBIDDEN_ATTRS.test(name)) problems.push(`attribute ${name} on <${tag}>`);
      if (name === 'data-zorvi-trusted' || (RESERVED_DATA.includes(name) && !inOwnBlock)) {
        problems.push(`attribute ${name} on <${tag}>`);
      }
      if (/^(?:javascript|vbscript|livescript):/.test(value)) problems.push(`script URL in ${name}`);
      if (
        value.startsWith('data:') &&
        !(tag === 'img' && name === 'src' && value.startsWith('data:image/'))
      ) {
        problems.push(`data URL in ${name} of <${tag}>`);
      }
      if ((name === 'href' || name === 'xlink:href') && tag !== 'a' && !value.startsWith('#')) {
        problems.push(`reference ${name} on <${tag}>`);
      }
      // Data attributes carry the renderer's encoded sources: text, never a style.
      if (!name.startsWith('data-') && /url\((?!['"]?#)/.test(value))
        problems.push(`remote url() in ${name}`);
    }
    if (el.classList.contains('remote-image')) {
      const src = decodeURIComponent(el.getAttribute('data-src') ?? '');
      if (/^(?:javascript|vbscript|data):/i.test(shape(src))) problems.push(`image placeholder for ${src}`);
    }
    const style = getComputedStyle(el);
    if (['fixed', 'absolute', 'sticky'].includes(style.position)) problems.push(`position ${style.position}`);
    if (style.zIndex !== 'auto' && !inDiagram) problems.push(`z-index ${style.zIndex}`);
    if (style.transform !== 'none' && !inDiagram && !(el instanceof SVGElement)) problems.push('transform');
  }
  return problems;
}
