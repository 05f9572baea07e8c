import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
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
  appDir: string;
  /** Stops the process; `stop` also removes its data. */
  kill: () => Promise<void>;
  /** Starts it again on the same port with the same data. */
  restart: () => Promise<void>;
  /** `main.py add-user NAME ROLE PASSWORD` against this backend's data. */
  addUser: (name: string, role: string, password: string) => void;
  stop: () => Promise<void>;
}

function launch(
  appDir: string,
  port: string,
  extraEnv: Record<string, string>,
): Promise<{ child: ChildProcess; port: string; password: string | null }> {
  const child: ChildProcess = spawn('/usr/bin/python3', [DEVBACKEND, 'web'], {
    env: {
      ...process.env,
      ZORVI_APP_DIR: appDir,
      BACKEND_PORT: port,
      TAURI_PARENT_PID: String(process.pid),
      PYTHONUNBUFFERED: '1',
      ZORVI_DEVBACKEND_DIST: DIST,
      ZORVI_DEVBACKEND_CHUNK_DELAY_MS: '0',
      ...extraEnv,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const firstStart = port === '0';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the development backend did not start:\n${output}`));
    }, 20_000);
    const onData = (chunk: Buffer) => {
      output += chunk.toString('utf8');
      const announced = /ZORVI_ACTUAL_PORT=(\d+)/.exec(output)?.[1];
      const password = /臨時密碼: (\S+)/.exec(output)?.[1] ?? null;
      if (announced && (password || !firstStart)) {
        clearTimeout(timer);
        child.stdout?.off('data', onData);
        resolve({ child, port: announced, password });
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

export async function startDevBackend(extraEnv: Record<string, string> = {}): Promise<DevBackend> {
  const appDir = mkdtempSync(join(tmpdir(), 'zorvi-e2e-'));
  let current: ChildProcess | null = null;
  const kill = async () => {
    const child = current;
    current = null;
    if (child && child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
    }
  };
  let started;
  try {
    started = await launch(appDir, '0', extraEnv);
  } catch (err) {
    rmSync(appDir, { recursive: true, force: true });
    throw err;
  }
  current = started.child;
  const port = started.port;
  return {
    origin: `http://127.0.0.1:${port}`,
    adminPassword: started.password ?? '',
    appDir,
    kill,
    async restart() {
      await kill();
      current = (await launch(appDir, port, extraEnv)).child;
    },
    addUser(name, role, password) {
      const result = spawnSync('/usr/bin/python3', [DEVBACKEND, 'add-user', name, role, password], {
        env: { ...process.env, ZORVI_APP_DIR: appDir, ZORVI_DEVBACKEND_DEV: '1' },
        encoding: 'utf8',
      });
      if (result.status !== 0) throw new Error(`add-user failed: ${result.stderr}`);
    },
    async stop() {
      await kill();
      rmSync(appDir, { recursive: true, force: true });
    },
  };
}
