// The Run button of a code block hands its code to whatever the chat view
// installed here (the workstation store's sandbox run); the renderer itself
// knows no endpoint.

export interface CodeRunResult {
  stdout?: string;
  stderr?: string;
  exit_code?: number;
  error?: string;
  duration_ms?: number;
  timed_out?: boolean;
}

export type CodeRunner = (language: string, code: string) => Promise<CodeRunResult>;

let runner: CodeRunner | null = null;

export function setCodeRunner(fn: CodeRunner | null): void {
  runner = fn;
}

export function getCodeRunner(): CodeRunner | null {
  return runner;
}
