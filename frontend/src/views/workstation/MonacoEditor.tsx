import { useEffect, useRef } from 'react';
import { monaco } from './monaco';

// The code editor of one open file. One Monaco model per path keeps each
// file's undo history while its tab stays open; a closed tab's model goes.

export interface MonacoEditorProps {
  path: string;
  value: string;
  language: string;
  onChange: (value: string) => void;
  onSave: () => void;
  scrollToLine: number | null;
  onScrolled: () => void;
  /** Paths of the open tabs: models of other paths are disposed. */
  openPaths: string[];
  label: string;
}

const OPTIONS: monaco.editor.IStandaloneEditorConstructionOptions = {
  theme: 'vs-dark',
  minimap: { enabled: true },
  fontSize: 13,
  fontFamily: "'Cascadia Code', 'Fira Code', 'JetBrains Mono', Consolas, monospace",
  lineNumbers: 'on',
  wordWrap: 'on',
  folding: true,
  bracketPairColorization: { enabled: true },
  scrollBeyondLastLine: false,
  smoothScrolling: true,
  cursorSmoothCaretAnimation: 'on',
  renderLineHighlight: 'all',
  automaticLayout: true,
  tabSize: 2,
  insertSpaces: true,
  formatOnPaste: true,
  suggestOnTriggerCharacters: true,
  quickSuggestions: true,
  padding: { top: 8 },
};

const uriOf = (path: string) =>
  monaco.Uri.from({ scheme: 'zorvi-file', path: path.startsWith('/') ? path : `/${path}` });

export function MonacoEditor(props: MonacoEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const editor = useRef<monaco.editor.IStandaloneCodeEditor | null>(null);
  const latest = useRef(props);
  useEffect(() => {
    latest.current = props;
  });

  useEffect(() => {
    if (!host.current) return;
    const instance = monaco.editor.create(host.current, { ...OPTIONS, ariaLabel: latest.current.label });
    editor.current = instance;
    const changes = instance.onDidChangeModelContent(() => {
      const model = instance.getModel();
      if (model) latest.current.onChange(model.getValue());
    });
    instance.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyS, () => latest.current.onSave());
    return () => {
      changes.dispose();
      instance.dispose();
      editor.current = null;
    };
  }, []);

  // The file shown, and its content when it changed outside the editor (load, reload).
  useEffect(() => {
    const instance = editor.current;
    if (!instance) return;
    const uri = uriOf(props.path);
    let model = monaco.editor.getModel(uri);
    if (!model) model = monaco.editor.createModel(props.value, props.language, uri);
    else if (model.getValue() !== props.value) model.setValue(props.value);
    if (model.getLanguageId() !== props.language) monaco.editor.setModelLanguage(model, props.language);
    if (instance.getModel() !== model) instance.setModel(model);
  }, [props.path, props.value, props.language]);

  useEffect(() => {
    const keep = new Set(props.openPaths.map((p) => uriOf(p).toString()));
    for (const model of monaco.editor.getModels()) {
      if (model.uri.scheme === 'zorvi-file' && !keep.has(model.uri.toString())) model.dispose();
    }
  }, [props.openPaths]);

  useEffect(() => {
    const instance = editor.current;
    if (!instance || props.scrollToLine === null) return;
    instance.revealLineInCenter(props.scrollToLine);
    instance.setPosition({ lineNumber: props.scrollToLine, column: 1 });
    props.onScrolled();
  }, [props.scrollToLine, props]);

  return <div ref={host} className="ws-monaco" data-testid="monaco-host" />;
}

export default MonacoEditor;
