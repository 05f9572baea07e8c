"""Code runs for the chat's Run button and the sandbox views.

It runs the code it is given on purpose; what keeps that tolerable on a
developer's machine is who may ask (loopback peers with a signed-in user),
and the limits of every run: a fresh temporary folder as working and home
directory, a small environment, a wall-clock limit after which the whole
process group is killed, a CPU and file-size limit, and capped output.
"""

import asyncio
import os
import resource
import shutil
import signal
import sys
import tempfile
import time

from aiohttp import web

from errors import ApiError, bad_format, json_body, text_field

MAX_CODE_CHARS = 100_000
OUTPUT_CAP_BYTES = 64 * 1024
DEFAULT_TIMEOUT_S = 30
MAX_TIMEOUT_S = 120
MAX_PARALLEL_RUNS = 2
POLL_S = 0.02
BACKEND_NAME = "local-subprocess"
TRUNCATED_NOTE = "\n…[output truncated]"
LOOPBACK = {"127.0.0.1", "::1", "::ffff:127.0.0.1"}


def _interpreters():
    """Language → (file name, command) for the interpreters this machine has."""
    found = {"python": ("main.py", [sys.executable, "-I", "main.py"])}
    node = shutil.which("node")
    if node:
        found["javascript"] = ("main.js", [node, "main.js"])
    bash = shutil.which("bash")
    shell = bash or shutil.which("sh")
    if shell:
        for name in ("bash", "sh", "shell"):
            found[name] = ("main.sh", [shell, "main.sh"])
    return found


INTERPRETERS = _interpreters()


def timeout_of(body):
    value = body.get("timeout_seconds", DEFAULT_TIMEOUT_S)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return DEFAULT_TIMEOUT_S
    return max(1, min(MAX_TIMEOUT_S, value))


def _limits(cpu_seconds):
    def apply():
        resource.setrlimit(resource.RLIMIT_CPU, (cpu_seconds, cpu_seconds + 1))
        resource.setrlimit(resource.RLIMIT_FSIZE, (16 * 1024 * 1024, 16 * 1024 * 1024))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

    return apply


async def _read_capped(stream, sink):
    """Keeps the first OUTPUT_CAP_BYTES, drains the rest; answers whether it cut anything."""
    kept = 0
    cut = False
    while True:
        chunk = await stream.read(8192)
        if not chunk:
            return cut
        room = OUTPUT_CAP_BYTES - kept
        if room > 0:
            sink.append(chunk[:room])
            kept += min(room, len(chunk))
        if len(chunk) > max(room, 0):
            cut = True


def _kill_group(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


async def run_code(language, code, timeout_s):
    file_name, command = INTERPRETERS[language]
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="zorvi-sandbox-") as folder:
        with open(os.path.join(folder, file_name), "w", encoding="utf-8") as f:
            f.write(code)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": folder,
            "TMPDIR": folder,
            "LANG": "C.UTF-8",
            "PYTHONIOENCODING": "utf-8",
            "PYTHONDONTWRITEBYTECODE": "1",
        }
        proc = await asyncio.create_subprocess_exec(
            *command,
            cwd=folder,
            env=env,
            stdin=asyncio.subprocess.DEVNULL,
            stdout=asyncio.subprocess.PIPE,
            stderr=asyncio.subprocess.PIPE,
            start_new_session=True,
            preexec_fn=_limits(int(timeout_s) + 1),
        )
        out, err = [], []
        readers = [
            asyncio.ensure_future(_read_capped(proc.stdout, out)),
            asyncio.ensure_future(_read_capped(proc.stderr, err)),
        ]
        # The exit of the process itself decides (its pipes may stay open in a
        # background child, so Process.wait(), which waits for them, does not).
        deadline = time.monotonic() + timeout_s
        timed_out = False
        try:
            while proc.returncode is None:
                if time.monotonic() >= deadline:
                    timed_out = True
                    break
                await asyncio.sleep(POLL_S)
        finally:
            # Also ends children left in the background, which would hold the pipes open.
            _kill_group(proc.pid)
            await proc.wait()
        cut = await asyncio.gather(*readers)
    stdout = b"".join(out).decode("utf-8", "replace") + (TRUNCATED_NOTE if cut[0] else "")
    stderr = b"".join(err).decode("utf-8", "replace") + (TRUNCATED_NOTE if cut[1] else "")
    exit_code = -1 if timed_out else proc.returncode
    return {
        "success": not timed_out and exit_code == 0,
        "exit_code": exit_code,
        "duration_ms": int((time.monotonic() - started) * 1000),
        "backend_used": BACKEND_NAME,
        "timed_out": timed_out,
        "stdout": stdout,
        "stderr": stderr + (f"\nTimed out after {timeout_s} s" if timed_out else ""),
    }


def _check_peer(request):
    if request.remote not in LOOPBACK:
        raise ApiError(403, "AUTH_1003", "code runs are only accepted from this machine")
    request.app["auth"].current_user(request)


async def execute(request):
    _check_peer(request)
    body = await json_body(request)
    code = text_field(body, "code", max_len=MAX_CODE_CHARS)
    language = text_field(body, "language", max_len=20).strip().lower()
    if language not in INTERPRETERS:
        raise bad_format("language", "one of " + ", ".join(sorted(INTERPRETERS)))
    async with request.app["sandbox_slots"]:
        result = await run_code(language, code, timeout_of(body))
    return web.json_response(result)


async def backends(request):
    _check_peer(request)
    return web.json_response({"active": BACKEND_NAME, "supported_languages": sorted(INTERPRETERS)})


def add_routes(app):
    app["sandbox_slots"] = asyncio.Semaphore(MAX_PARALLEL_RUNS)
    app.router.add_post("/api/sandbox/execute", execute)
    app.router.add_get("/api/sandbox/backends", backends)
