"""Starting the real development backend and talking to it over HTTP and WebSocket."""

import asyncio
import hashlib
import json
import os
import queue
import re
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import aiohttp

DEVBACKEND = Path(__file__).resolve().parent.parent
MAIN = DEVBACKEND / "main.py"
HOST_ORIGIN = "zorvi://localhost"
DESKTOP_HEADER = "X-Zorvi-Desktop-Token"
PASSWORD_RE = re.compile(r"臨時密碼: (\S+)")


def scripted_default(locale="en"):
    return json.loads((DEVBACKEND / "answers.json").read_text(encoding="utf-8"))["default"][locale]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fingerprint(token):
    return hashlib.sha256(token.encode()).hexdigest()[:16]


def proc_start_time(pid):
    """Start time as the host computes it from /proc."""
    with open("/proc/stat") as f:
        btime = next(int(line.split()[1]) for line in f if line.startswith("btime "))
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    ticks = int(stat[stat.rindex(")") + 2:].split()[19])
    return btime + ticks / os.sysconf("SC_CLK_TCK")


class Backend:
    """One real backend process with its own app dir, port and instance token."""

    def __init__(self, app_dir, *, env=None, python=sys.executable, port=None, token=None, parent_pid=None):
        self.app_dir = Path(app_dir)
        self.requested_port = port or free_port()
        self.token = token if token is not None else os.urandom(32).hex()
        environment = {k: v for k, v in os.environ.items() if not k.startswith(("ZORVI_", "TAURI_"))}
        environment.update(
            ZORVI_APP_DIR=str(self.app_dir),
            PYTHONUNBUFFERED="1",
            PYTHONIOENCODING="utf-8",
            BACKEND_PORT=str(self.requested_port),
            # Slow enough that a stop sent after the first chunk lands well before the end.
            ZORVI_DEVBACKEND_CHUNK_DELAY_MS="8",
            # Nothing listens there: answers come from the script unless a test says otherwise.
            ZORVI_DEVBACKEND_OLLAMA_URL=f"http://127.0.0.1:{free_port()}",
            # The entity keeps quiet unless a test asks: its mood and messages
            # would otherwise arrive on any administrator's socket mid-test.
            ZORVI_DEVBACKEND_MOOD_TICK_S="3600",
            ZORVI_DEVBACKEND_PROACTIVE_S="3600",
            ZORVI_DEVBACKEND_WILL_S="3600",
        )
        if self.token:
            environment["ZORVI_SIDECAR_INSTANCE_TOKEN"] = self.token
        if parent_pid:
            environment["TAURI_PARENT_PID"] = str(parent_pid)
        environment.update(env or {})
        self.proc = subprocess.Popen(
            [python, str(MAIN), "web"],
            cwd=DEVBACKEND,
            env=environment,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self.stdout, self.stderr = [], []
        self._lines = queue.Queue()
        threading.Thread(target=self._drain, args=(self.proc.stdout, self.stdout, True), daemon=True).start()
        threading.Thread(target=self._drain, args=(self.proc.stderr, self.stderr, False), daemon=True).start()
        self.port = self._await_announcement()
        passwords = [m.group(1) for line in self.stdout for m in [PASSWORD_RE.search(line)] if m]
        self.admin_password = passwords[0] if passwords else None

    def _drain(self, pipe, sink, announce):
        for raw in pipe:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            sink.append(line)
            if announce:
                self._lines.put(line)

    def _await_announcement(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self._lines.get(timeout=0.1)
            except queue.Empty:
                if self.proc.poll() is not None:
                    break
                continue
            match = re.fullmatch(r"ZORVI_ACTUAL_PORT=(\d+)", line)
            if match:
                return int(match.group(1))
        self.stop()
        raise AssertionError(f"no port announcement; stdout={self.stdout} stderr={self.stderr}")

    @property
    def base(self):
        return f"http://127.0.0.1:{self.port}"

    @property
    def pid_file(self):
        return self.app_dir / "data" / ".pid"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def new_session():
    # The jar must accept cookies from an IP address host.
    return aiohttp.ClientSession(cookie_jar=aiohttp.CookieJar(unsafe=True))


class Client:
    """Requests the way the browser interface sends them: bearer token, CSRF cookie echoed on writes.
    With the host's origin and no bearer token they go as the desktop's pages send them, with the
    instance token the host handed over (`desktop=False` leaves it out)."""

    def __init__(self, session, backend, token=None, origin=None, desktop=True):
        self.session = session
        self.backend = backend
        self.token = token
        self.origin = origin
        self.desktop = desktop and origin == HOST_ORIGIN and not token

    def headers(self, method, extra=None):
        headers = {}
        if self.token:
            headers["Authorization"] = f"Bearer {self.token}"
        if self.origin:
            headers["Origin"] = self.origin
        if self.desktop:
            headers.update(desktop_headers(self.backend))
        if method in ("POST", "PUT", "PATCH", "DELETE"):
            cookie = self.session.cookie_jar.filter_cookies(self.backend.base).get("csrf_token")
            if cookie:
                headers["X-CSRF-Token"] = cookie.value
        headers.update(extra or {})
        return headers

    async def request(self, method, path, body=None, headers=None, raw=None):
        if method != "GET" and not self.session.cookie_jar.filter_cookies(self.backend.base).get("csrf_token"):
            await self.session.get(self.backend.base + "/api/health")
        data = raw if raw is not None else (json.dumps(body) if body is not None else None)
        async with self.session.request(
            method,
            self.backend.base + path,
            data=data,
            headers={"Content-Type": "application/json", **self.headers(method, headers)},
        ) as resp:
            text = await resp.text()
            try:
                return resp.status, json.loads(text) if text else None
            except ValueError:
                return resp.status, text

    async def get(self, path, **kw):
        return await self.request("GET", path, **kw)

    async def post(self, path, body=None, **kw):
        return await self.request("POST", path, body, **kw)

    async def put(self, path, body=None, **kw):
        return await self.request("PUT", path, body, **kw)

    async def delete(self, path, **kw):
        return await self.request("DELETE", path, **kw)


def desktop_headers(backend):
    """What the host's pages send: its origin and the instance token it handed them."""
    return {"Origin": HOST_ORIGIN, DESKTOP_HEADER: backend.token}


async def sign_in(session, backend):
    async with session.post(
        backend.base + "/api/login", json={"username": "admin", "password": backend.admin_password}
    ) as resp:
        assert resp.status == 200, await resp.text()
        return await resp.json()


async def signed_in_client(session, backend):
    tokens = await sign_in(session, backend)
    return Client(session, backend, tokens["access_token"])


async def receive(ws, timeout=10):
    msg = await asyncio.wait_for(ws.receive(), timeout)
    assert msg.type == aiohttp.WSMsgType.TEXT, msg
    return json.loads(msg.data)


async def open_socket(session, backend, token=None, origin=HOST_ORIGIN, query="", desktop=True):
    """Connects and signs the socket in; answers the socket and its capabilities message.
    A socket from the host's origin without a token signs in with the instance token, as the
    desktop's pages do (unless `desktop` is false)."""
    headers = {"Origin": origin} if origin else {}
    ws = await session.ws_connect(f"ws://127.0.0.1:{backend.port}/api/ws{query}", headers=headers)
    init = {"type": "init"}
    if token:
        init["token"] = token
    elif desktop and origin == HOST_ORIGIN:
        init["desktop_token"] = backend.token
    await ws.send_json(init)
    return ws, await receive(ws)


async def collect_turn(ws, until=None, timeout=15):
    """Frames up to and including the one `until` accepts (default: a runtime `result`)."""
    until = until or (lambda f: f.get("type") == "runtime_event" and f["event"]["type"] == "result")
    frames = []
    deadline = time.monotonic() + timeout
    while True:
        frame = await receive(ws, max(0.1, deadline - time.monotonic()))
        frames.append(frame)
        if until(frame):
            return frames


def events(frames):
    return [f["event"] for f in frames if f.get("type") == "runtime_event"]


def streamed_text(frames):
    return "".join(e["text"] for e in events(frames) if e["type"] == "text")
