"""Start-up and lifecycle: port, PID file, parent watch, the app and the built interface."""

import asyncio
import hashlib
import logging
import mimetypes
import os
import posixpath
import secrets
import signal
import socket
import sys
import time

import aiohttp
from aiohttp import web

import agent_drivers
import api
import auth as auth_module
import config
import consciousness
import consciousness_growth
import consciousness_loyalty
import consciousness_oversight
import consciousness_perception
import consciousness_self
import desktop
import devemit
import devseed
import documents
import legal
import memories
import plugins
import realtime
import sandbox
import sso
import usage
import voice
import workstation_files
import workstation_git
import workstation_roots
import workstation_search
from chat import Engine
from errors import ApiError, error_middleware
from store import Store

log = logging.getLogger("devbackend")

CSP = (
    "default-src 'self'; script-src 'self'; worker-src 'self' blob:; "
    "connect-src 'self' ws://localhost:* http://localhost:* ws://127.0.0.1:* http://127.0.0.1:*; "
    "img-src 'self' data: blob: https:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "media-src 'self' blob:; base-uri 'self'; frame-ancestors 'none'"
)
# Pages with an inline style element carry this in its nonce attribute.
STYLE_NONCE_PLACEHOLDER = "__ZORVI_STYLE_NONCE__"
PARENT_POLL_S = 0.4

for _type, _ext in (("text/javascript", ".js"), ("text/javascript", ".mjs"), ("font/woff2", ".woff2"),
                    ("application/manifest+json", ".webmanifest"), ("application/wasm", ".wasm")):
    mimetypes.add_type(_type, _ext)


# process identity, the way the host reads it from /proc

def _boot_time():
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("btime "):
                return int(line.split()[1])
    raise OSError("no btime in /proc/stat")


def _stat_fields(pid):
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    # The command name may hold spaces and parentheses; fields resume after the last ')'.
    return stat[stat.rindex(")") + 2:].split()


def start_time(pid="self"):
    return float(_boot_time()) + int(_stat_fields(pid)[19]) / os.sysconf("SC_CLK_TCK")


def _start_ticks(pid):
    """The parent's start in clock ticks, or None once it is gone (a zombie counts as gone)."""
    try:
        fields = _stat_fields(pid)
    except (OSError, ValueError):
        return None
    return None if fields[0] in ("Z", "X") else int(fields[19])


async def watch_parent(pid, stop):
    first = _start_ticks(pid)
    if first is None:
        log.warning("parent process %s is already gone", pid)
        stop.set()
        return
    # Comparing start ticks also notices a recycled pid.
    while _start_ticks(pid) == first:
        await asyncio.sleep(PARENT_POLL_S)
    log.info("parent process %s is gone; stopping", pid)
    stop.set()


def write_pid_file(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(f".pid.{os.getpid()}.tmp")
    tmp.write_text(f"{os.getpid()}\n{start_time():.6f}\n")
    os.replace(tmp, path)


def remove_pid_file(path):
    try:
        if path.read_text().splitlines()[0].strip() == str(os.getpid()):
            path.unlink()
    except (OSError, IndexError):
        pass


def bind(preferred):
    for port in (preferred, 0):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            sock.bind(("127.0.0.1", port))
            sock.listen(128)
            return sock
        except OSError:
            sock.close()
    raise OSError("no port to listen on")


# the built interface

def _serve_file(path):
    if path.suffix != ".html":
        return web.FileResponse(path)
    page = path.read_text(encoding="utf-8")
    policy = CSP
    if STYLE_NONCE_PLACEHOLDER in page:
        nonce = secrets.token_urlsafe(16)
        page = page.replace(STYLE_NONCE_PLACEHOLDER, nonce)
        policy = CSP.replace("style-src 'self'", f"style-src 'self' 'nonce-{nonce}'")
    return web.Response(text=page, content_type="text/html", headers={"Content-Security-Policy": policy})


async def interface(request):
    dist = request.app["settings"].dist_dir
    wanted = request.match_info["tail"].strip("/")
    candidates = [wanted, f"{wanted}.html", f"{wanted}/index.html"] if wanted else []
    for name in candidates + ["index.html"]:
        try:
            path = (dist / name).resolve()
        except (OSError, ValueError):
            continue
        # Only files inside the interface's folder are ever served.
        if dist in path.parents and path.is_file():
            return _serve_file(path)
        # A missing script, stylesheet or image is missing: the page in its place
        # would be run or cached under the file's name.
        if name == wanted and posixpath.normpath(wanted).startswith("assets/"):
            raise web.HTTPNotFound()
    return web.Response(
        status=503,
        text="<!doctype html><title>Zorvi</title><p>The interface is not built yet: run <code>make build</code>.</p>",
        content_type="text/html",
        headers={"Content-Security-Policy": CSP},
    )


async def unknown_api(request):
    raise ApiError(404, "RES_2001", f"no such endpoint: {request.method} {request.path[:200]}")


# cross-origin rules and the CSRF check

def is_loopback_host(host):
    """The request's `Host` names this machine's loopback: a page whose own
    name was rebound to 127.0.0.1 sends its own name and is refused."""
    host = (host or "").strip()
    if host.startswith("["):
        name = host[1 : host.find("]")] if "]" in host else ""
    else:
        name = host.partition(":")[0]
    return name.lower() in auth_module.LOOPBACK_HOSTS


@web.middleware
async def preflight_middleware(request, handler):
    if not is_loopback_host(request.headers.get("Host", "")):
        raise ApiError(403, "AUTH_1003", "this backend answers only on its loopback address")
    if request.method == "OPTIONS" and "Access-Control-Request-Method" in request.headers:
        return web.Response(status=204)
    request.app["auth"].check_csrf(request)
    return await handler(request)


async def cors_headers(request, response):
    origin = request.headers.get("Origin")
    if not origin or not request.app["auth"].is_allowed_origin(origin):
        return
    response.headers["Access-Control-Allow-Origin"] = origin
    response.headers["Access-Control-Allow-Credentials"] = "true"
    response.headers.add("Vary", "Origin")
    if request.method == "OPTIONS":
        response.headers["Access-Control-Allow-Methods"] = "GET, POST, PUT, PATCH, DELETE, OPTIONS"
        response.headers["Access-Control-Allow-Headers"] = "Authorization, Content-Type, X-CSRF-Token, X-Confirm-Action, X-Zorvi-Desktop-Token"
        response.headers["Access-Control-Max-Age"] = "600"


def build_app(settings, store, auth):
    app = web.Application(middlewares=[error_middleware, preflight_middleware], client_max_size=8 * 1024 * 1024)
    app["settings"] = settings
    app["store"] = store
    app["auth"] = auth
    app["engine"] = Engine(store, settings, config.HERE / "answers.json")
    app["started"] = time.monotonic()
    app["legacy_approvals"] = {}
    token = settings.instance_token
    app["fingerprint"] = hashlib.sha256(token.encode()).hexdigest()[:16] if token else None

    async def http_client(app):
        app["engine"].ollama.session = aiohttp.ClientSession()
        yield
        await app["engine"].ollama.session.close()

    app.cleanup_ctx.append(http_client)
    app.on_response_prepare.append(cors_headers)
    auth_module.add_routes(app)
    api.add_routes(app)
    realtime.add_routes(app)
    for module in (
        documents, devemit, memories, plugins, usage, legal, agent_drivers, sso, devseed, voice, desktop,
        sandbox, consciousness, consciousness_growth, consciousness_perception,
        consciousness_oversight, consciousness_loyalty, consciousness_self,
        workstation_roots, workstation_files, workstation_git, workstation_search,
    ):
        module.add_routes(app)
    app.router.add_route("*", "/api/{tail:.*}", unknown_api)
    app.router.add_get("/{tail:.*}", interface)
    return app


async def serve(settings, store, auth):
    app = build_app(settings, store, auth)
    runner = web.AppRunner(app, access_log=None, handle_signals=False)
    await runner.setup()
    sock = bind(settings.port)
    await web.SockSite(runner, sock, shutdown_timeout=0.5).start()
    port = sock.getsockname()[1]
    auth.port = port  # its own pages come from here
    if port != settings.port:
        log.info("port %s is taken; listening on %s", settings.port, port)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        loop.add_signal_handler(sig, stop.set)
    write_pid_file(settings.pid_file)
    print(f"ZORVI_ACTUAL_PORT={port}", flush=True)
    watcher = asyncio.create_task(watch_parent(settings.parent_pid, stop)) if settings.parent_pid else None
    await stop.wait()

    remove_pid_file(settings.pid_file)
    if watcher:
        watcher.cancel()
    try:
        await asyncio.wait_for(runner.cleanup(), 1.0)
    except asyncio.TimeoutError:
        log.warning("shutdown took too long; leaving anyway")


def _setup_logging():
    fmt = logging.Formatter("[devbackend] %(levelname)s %(message)s")
    out = logging.StreamHandler(sys.stdout)
    out.setFormatter(fmt)
    out.addFilter(lambda record: record.levelno < logging.WARNING)
    err = logging.StreamHandler(sys.stderr)
    err.setFormatter(fmt)
    err.setLevel(logging.WARNING)
    root = logging.getLogger()
    root.handlers[:] = [out, err]
    root.setLevel(logging.INFO)


def run():
    _setup_logging()
    settings = config.load()
    store = Store(settings.database)
    auth = auth_module.Auth(store, settings)
    password = auth.ensure_admin()
    if password:
        # Shown once; only its salted hash is stored.
        print(f"[devbackend] 已建立管理員帳號 admin，臨時密碼: {password}", flush=True)
    try:
        asyncio.run(serve(settings, store, auth))
    finally:
        store.close()
    return 0
