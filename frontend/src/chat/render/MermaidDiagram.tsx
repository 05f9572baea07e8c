import { useEffect, useState } from 'react';
import { translate } from '../../i18n';
import { diagramLoadsSomething } from './diagramSource';
import { configureMermaid, loadMermaid, nextDiagramId } from './mermaidLoader';
import { sanitizeDiagramSvg } from './sanitize';
import { useDocumentTheme } from './useDocumentTheme';

type DiagramState = { kind: 'loading' } | { kind: 'done'; svg: string } | { kind: 'failed' };

// Renders go one at a time: Mermaid keeps global configuration.
let queue: Promise<unknown> = Promise.resolve();

function renderDiagram(source: string, theme: 'dark' | 'light'): Promise<string> {
  // Refused before Mermaid sees it: it would load what the source names while laying it out.
  if (diagramLoadsSomething(source)) return Promise.reject(new Error('the diagram names something to load'));
  const job = queue.then(async () => {
    const mermaid = await loadMermaid();
    configureMermaid(mermaid, theme);
    const id = nextDiagramId();
    try {
      const { svg } = await mermaid.render(id, source);
      return sanitizeDiagramSvg(svg, id);
    } finally {
      // A failed render may leave its scratch element behind.
      document.getElementById(`d${id}`)?.remove();
    }
  });
  queue = job.catch(() => undefined);
  return job;
}

/** One Mermaid diagram, in the current theme. */
export function MermaidDiagram({ source }: { source: string }) {
  const theme = useDocumentTheme();
  const [state, setState] = useState<DiagramState>({ kind: 'loading' });

  useEffect(() => {
    let current = true;
    // The previous picture stays until the new one is ready.
    renderDiagram(source, theme).then(
      (svg) => current && setState({ kind: 'done', svg }),
      () => current && setState({ kind: 'failed' }),
    );
    return () => {
      current = false;
    };
  }, [source, theme]);

  if (state.kind === 'loading') return <div className="mermaid-loading">{translate('loading')}</div>;
  if (state.kind === 'failed') {
    return (
      <div className="mermaid-failed">
        <div className="mermaid-warning">{translate('mermaidFallback')}</div>
        <pre>{source}</pre>
      </div>
    );
  }
  // The SVG went through the sanitiser's SVG profile and the style filter.
  return <div className="mermaid-diagram" dangerouslySetInnerHTML={{ __html: state.svg }} />;
}
