// Paths as the workstation compares, joins and names them. Paths come from the
// backend's machine: Windows forms (drive letters, backslashes) and POSIX forms
// are both handled.

/** Backslashes become slashes, trailing slashes go; drive and UNC forms compare case-blind. */
export function comparablePath(path: string): string {
  let form = path.replace(/\\/g, '/');
  while (form.length > 1 && form.endsWith('/')) form = form.slice(0, -1);
  if (/^[A-Za-z]:/.test(form) || form.startsWith('//')) form = form.toLowerCase();
  return form;
}

export function withinRoot(path: string, root: string): boolean {
  const p = comparablePath(path);
  const r = comparablePath(root);
  return p === r || p.startsWith(r.endsWith('/') ? r : `${r}/`);
}

export function isAbsolutePath(path: string): boolean {
  return /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('/') || path.startsWith('\\');
}

export function resolveWorkspacePath(path: string, base?: string | null): string {
  if (!base || isAbsolutePath(path)) return path;
  const trimmed = base.replace(/[\\/]+$/, '');
  return `${trimmed}${base.includes('\\') ? '\\' : '/'}${path}`;
}

/** A name joined to a folder with the folder's own separator. */
export function joinPath(folder: string, name: string): string {
  return resolveWorkspacePath(name, folder);
}

export function baseName(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

export function parentPath(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut <= 0) return path.slice(0, cut + 1) || path;
  return path.slice(0, cut);
}

export function extensionOf(path: string): string {
  const name = baseName(path).toLowerCase();
  if (name === 'dockerfile') return 'dockerfile';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1) : '';
}

const FILE_LANGUAGES: Record<string, string> = {
  ts: 'typescript',
  tsx: 'typescript',
  js: 'javascript',
  jsx: 'javascript',
  py: 'python',
  rs: 'rust',
  go: 'go',
  java: 'java',
  json: 'json',
  md: 'markdown',
  html: 'xml',
  css: 'css',
  sh: 'bash',
  yaml: 'yaml',
  yml: 'yaml',
  c: 'c',
  cpp: 'cpp',
  rb: 'ruby',
  sql: 'sql',
  toml: 'ini',
  txt: 'plaintext',
  xml: 'xml',
  ini: 'ini',
  cfg: 'ini',
  log: 'plaintext',
  csv: 'plaintext',
};

/** The `language` of an open file. */
export function fileLanguage(path: string): string {
  return FILE_LANGUAGES[extensionOf(path)] ?? 'plaintext';
}

const EDITOR_LANGUAGES: Record<string, string> = {
  ts: 'typescript',
  tsx: 'typescript',
  js: 'javascript',
  jsx: 'javascript',
  py: 'python',
  rs: 'rust',
  go: 'go',
  java: 'java',
  kt: 'kotlin',
  json: 'json',
  md: 'markdown',
  xml: 'xml',
  html: 'html',
  css: 'css',
  scss: 'scss',
  less: 'less',
  yaml: 'yaml',
  yml: 'yaml',
  toml: 'toml',
  sh: 'shell',
  bash: 'shell',
  bat: 'bat',
  ps1: 'powershell',
  sql: 'sql',
  c: 'c',
  cpp: 'cpp',
  h: 'c',
  hpp: 'cpp',
  rb: 'ruby',
  php: 'php',
  lua: 'lua',
  swift: 'swift',
  ini: 'ini',
  conf: 'ini',
  dockerfile: 'dockerfile',
};

/** The editor's highlighting language. */
export function editorLanguage(path: string): string {
  return EDITOR_LANGUAGES[extensionOf(path)] ?? 'plaintext';
}

const RESERVED = /^(con|prn|aux|nul|com\d|lpt\d)(\..*)?$/i;
// eslint-disable-next-line no-control-regex
const FORBIDDEN_CHARS = /[<>:"|?*\u0000-\u001f]/;

/** A new or renamed file's name: refused when empty, climbing, rooted, or a device name. */
export function isValidFileName(name: string): boolean {
  if (!name.trim() || name.includes('..')) return false;
  if (name.startsWith('/') || name.startsWith('\\')) return false;
  if (FORBIDDEN_CHARS.test(name)) return false;
  return !RESERVED.test(name.trim());
}
