import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DIST } from './hostLikeServer';

// The repository's development backend, started the way the host starts it,
// serving the built interface in browser mode.

const DEVBACKEND = join(import.meta.dirname, '..', '..', 'devbackend', 'main.py');

export interface DevBackend {
  origin: string;
  adminPassword: string;
  stop: () => Promise<void>;
}

export function startDevBackend(extraEnv: Record<string, string> = {}): Promise<DevBackend> {
  const appDir = mkdtempSync(join(tmpdir(), 'zorvi-e2e-'));
  const child: ChildProcess = spawn('/usr/bin/python3', [DEVBACKEND, 'web'], {
    env: {
      ...process.env,
      ZORVI_APP_DIR: appDir,
      BACKEND_PORT: '0',
      TAURI_PARENT_PID: String(process.pid),
      PYTHONUNBUFFERED: '1',
      ZORVI_DEVBACKEND_DIST: DIST,
      ZORVI_DEVBACKEND_CHUNK_DELAY_MS: '0',
      ...extraEnv,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const stop = async () => {
    if (child.exitCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    }
    rmSync(appDir, { recursive: true, force: true });
  };
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      void stop();
      reject(new Error(`the development backend did not start:\n${output}`));
    }, 20_000);
    const onData = (chunk: Buffer) => {
      output += chunk.toString('utf8');
      const port = /ZORVI_ACTUAL_PORT=(\d+)/.exec(output)?.[1];
      const password = /臨時密碼: (\S+)/.exec(output)?.[1];
      if (port && password) {
        clearTimeout(timer);
        resolve({ origin: `http://127.0.0.1:${port}`, adminPassword: password, stop });
      }
    };
    child.stdout?.on('data', onData);
    child.stderr?.on('data', (chunk: Buffer) => (output += chunk.toString('utf8')));
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the development backend exited with ${code}:\n${output}`));
    });
  });
}
