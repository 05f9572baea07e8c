import path from 'node:path';

// The interface's layers: a module may import from its own layer and the ones
// below it, never from a layer above. `layers` lists the folders under `root`
// bottom to top; folders that share an entry are one layer.

function layerTable(layers) {
  const table = new Map();
  layers.forEach((folders, rank) => {
    for (const folder of [].concat(folders)) table.set(folder, rank);
  });
  return table;
}

/** The first folder under `root` that `file` lies in, or null for a file directly in `root` or outside it. */
function topFolder(root, file) {
  const relative = path.relative(root, file);
  if (relative.startsWith('..') || path.isAbsolute(relative)) return null;
  const parts = relative.split(path.sep);
  return parts.length > 1 ? parts[0] : null;
}

const layersRule = {
  meta: {
    type: 'problem',
    docs: { description: 'Imports point down the interface’s layers only.' },
    schema: [
      {
        type: 'object',
        properties: {
          root: { type: 'string' },
          layers: { type: 'array', items: { type: ['string', 'array'] } },
        },
        required: ['root', 'layers'],
        additionalProperties: false,
      },
    ],
    messages: {
      upward:
        '{{from}}/ is below {{to}}/: an import must not point up the layers (move the code down or register it from above).',
      unlisted: '{{folder}}/ is not in the layer table of eslint.config.js.',
    },
  },
  create(context) {
    const { root: rootOption, layers } = context.options[0];
    const root = path.resolve(context.cwd, rootOption);
    const table = layerTable(layers);
    const file = context.physicalFilename;
    const from = topFolder(root, file);
    if (from === null) return {};

    function check(node, source) {
      if (!source || source.type !== 'Literal' || typeof source.value !== 'string') return;
      if (!source.value.startsWith('.')) return;
      const to = topFolder(root, path.resolve(path.dirname(file), source.value));
      if (to === null || to === from) return;
      for (const folder of [from, to]) {
        if (!table.has(folder)) {
          context.report({ node: source, messageId: 'unlisted', data: { folder } });
          return;
        }
      }
      if (table.get(to) > table.get(from))
        context.report({ node: source, messageId: 'upward', data: { from, to } });
    }

    return {
      ImportDeclaration: (node) => check(node, node.source),
      ExportNamedDeclaration: (node) => check(node, node.source),
      ExportAllDeclaration: (node) => check(node, node.source),
      ImportExpression: (node) => check(node, node.source),
      // `typeof import('…')` in a type.
      TSImportType: (node) =>
        check(node, node.argument?.type === 'TSLiteralType' ? node.argument.literal : node.source),
    };
  },
};

export default { rules: { layers: layersRule } };
