// The lazily loaded highlighter: highlight.js core with its common languages
// (about forty), never the full set.
import hljs from 'highlight.js/lib/common';

export default hljs;
