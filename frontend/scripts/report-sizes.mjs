// Prints the size of each page's initial JS and CSS (what loads before any
// lazy import) and fails when a page is over its budget.
import { readFileSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const KB = 1024;
const BUDGETS_GZIP = { 'index.html': 250 * KB, 'orb.html': 120 * KB, 'splash.html': 10 * KB };

function initialAssets(html) {
  const refs = new Set();
  const pattern = /<(?:script[^>]*\ssrc|link[^>]*\shref)="(\/assets\/[^"]+\.(?:js|css))"/g;
  for (const match of html.matchAll(pattern)) refs.add(match[1]);
  return [...refs];
}

const fmt = (bytes) => `${(bytes / KB).toFixed(1)} KB`;
let failed = false;
for (const [page, budget] of Object.entries(BUDGETS_GZIP)) {
  const file = join(dist, page);
  if (!existsSync(file)) {
    console.error(`size: ${page} is missing from dist`);
    failed = true;
    continue;
  }
  const html = readFileSync(file);
  const totals = { js: [0, 0], css: [0, 0], html: [html.length, gzipSync(html).length] };
  for (const ref of initialAssets(html.toString('utf8'))) {
    const data = readFileSync(join(dist, ref));
    const kind = ref.endsWith('.css') ? 'css' : 'js';
    totals[kind][0] += data.length;
    totals[kind][1] += gzipSync(data).length;
  }
  const gzip = totals.js[1] + totals.css[1];
  console.log(
    `size: ${page.padEnd(12)} JS ${fmt(totals.js[0])} (gzip ${fmt(totals.js[1])})  ` +
      `CSS ${fmt(totals.css[0])} (gzip ${fmt(totals.css[1])})  budget ${fmt(budget)} gzip`,
  );
  if (gzip > budget) {
    console.error(`size: ${page} initial JS + CSS ${fmt(gzip)} gzip is over its ${fmt(budget)} budget`);
    failed = true;
  }
}
process.exit(failed ? 1 : 0);
