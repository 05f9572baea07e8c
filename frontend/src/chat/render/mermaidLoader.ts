import type { Mermaid } from 'mermaid';

// Mermaid is large: it is loaded on the first diagram, once, and configured
// for the current theme before each render.

export type DiagramTheme = 'dark' | 'light';

const PALETTES: Record<DiagramTheme, Record<string, string>> = {
  dark: {
    primaryColor: '#0d3030',
    primaryTextColor: '#f0e6d2',
    primaryBorderColor: '#ffbd38',
    lineColor: '#a89e8c',
    secondaryColor: '#082424',
    tertiaryColor: '#041c1c',
  },
  light: {
    primaryColor: '#d4edda',
    primaryTextColor: '#1a1a1a',
    primaryBorderColor: '#b8860b',
    lineColor: '#6c757d',
    secondaryColor: '#f8f9fa',
    tertiaryColor: '#e9ecef',
  },
};

// Keys that a diagram's own directives or front matter may not change.
const SECURE_KEYS = [
  'secure',
  'securityLevel',
  'startOnLoad',
  'maxTextSize',
  'maxEdges',
  'suppressErrorRendering',
  'theme',
  'themeVariables',
  'themeCSS',
  'darkMode',
  'fontFamily',
  'altFontFamily',
  'htmlLabels',
  'flowchart',
  'class',
  'state',
  'er',
];

let loading: Promise<Mermaid> | null = null;

export function loadMermaid(): Promise<Mermaid> {
  if (!loading) {
    loading = import('mermaid').then((module) => module.default);
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}

let counter = 0;

/** A new id for each rendered diagram. */
export function nextDiagramId(): string {
  counter += 1;
  return `mermaid-${counter}`;
}

export function configureMermaid(mermaid: Mermaid, theme: DiagramTheme): void {
  mermaid.initialize({
    startOnLoad: false,
    securityLevel: 'strict',
    theme: theme === 'dark' ? 'dark' : 'default',
    themeVariables: PALETTES[theme],
    // Labels as SVG text: the sanitiser drops foreignObject, and with it HTML labels.
    htmlLabels: false,
    flowchart: { htmlLabels: false },
    class: { htmlLabels: false },
    state: { htmlLabels: false },
    secure: SECURE_KEYS,
  } as Parameters<Mermaid['initialize']>[0]);
}

export { PALETTES };
