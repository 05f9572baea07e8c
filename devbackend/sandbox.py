"""Code runs for the chat's Run button, the sandbox views and other modules.

Every run happens inside bubblewrap (`bwrap`): new user, PID, network, IPC and
UTS namespaces, so the code sees loopback only (its own, not this machine's),
no process outside its run, a read-only `/usr` and the few files the dynamic
loader needs, and no home, `/etc/passwd` or data folder of this backend. The
one writable place is the run's fresh temporary folder, mounted at
`/sandbox`: the code file, an empty `home/` (HOME) and `tmp/` (TMPDIR and
`/tmp`). Resource limits apply to every process of the run: CPU time, address
space, processes, file size and open files. A backend started as root runs the
code as the unprivileged `nobody`, for which the process limit counts.
Where bwrap is missing or cannot create its namespaces, no code runs at all:
`SandboxUnavailable` says why.

The run ends at its time limit, or as soon as the program itself ends: bwrap's
process is killed and with it the run's PID namespace, which takes every
descendant along (also one that started its own session and holds the output
pipes). The answer then comes at once with what was captured.

Interface for other modules:

    await run_code(language, code, timeout_s=30, *, output_cap=65536) -> dict
        language: "python" (python3), "javascript" (node) or "sh" (the shell),
            or one of their aliases in ALIASES; see `languages()`.
        timeout_s: wall-clock limit in seconds, 1..120 (clamped).
        output_cap: bytes kept of each of stdout and stderr; the rest is read
            and dropped, and the text ends with TRUNCATED_NOTE.
        Answers {success, exit_code (-1 on time-out), duration_ms, backend_used,
            timed_out, stdout, stderr}. Raises `SandboxUnavailable` (an ApiError,
            503) when code cannot be isolated, and an ApiError 400 for an unknown
            language. At most MAX_PARALLEL_RUNS run at a time; others wait.
    languages() -> sorted names accepted as `language`
    await availability() -> (True, "") or (False, reason)

HTTP: POST /api/sandbox/execute {code, language, timeout_seconds} and
GET /api/sandbox/backends, for signed-in users on loopback peers.
"""

import asyncio
import os
import pwd
import resource
import shutil
import signal
import tempfile
import time
import weakref

from aiohttp import web

from errors import ApiError, bad_format, json_body, text_field

MAX_CODE_CHARS = 100_000
OUTPUT_CAP_BYTES = 64 * 1024
DEFAULT_TIMEOUT_S = 30
MAX_TIMEOUT_S = 120
MAX_PARALLEL_RUNS = 2
POLL_S = 0.02
# After the kill, how long the output readers may take to see the pipes close.
DRAIN_S = 5
BACKEND_NAME = "bubblewrap"
TRUNCATED_NOTE = "\n…[output truncated]"
LOOPBACK = {"127.0.0.1", "::1", "::ffff:127.0.0.1"}

# Limits of each process of a run (the CPU time follows the run's time limit).
MEMORY_BYTES = 1024 * 1024 * 1024
FILE_BYTES = 16 * 1024 * 1024
MAX_PROCESSES = 64
MAX_OPEN_FILES = 256

INSIDE = "/sandbox"
SANDBOX_PATH = "/usr/local/bin:/usr/bin:/bin"
BWRAP_HINT = "install bubblewrap (Debian: apt-get install bubblewrap)"

# Language → (file name, interpreter, its arguments before the file).
LANGUAGES = {
    "python": ("main.py", "python3", ["-I"]),
    "javascript": ("main.js", "node", []),
    "sh": ("main.sh", "sh", []),
}
ALIASES = {"python3": "python", "py": "python", "js": "javascript", "node": "javascript", "shell": "sh", "bash": "sh"}


class SandboxUnavailable(ApiError):
    def __init__(self, reason):
        super().__init__(503, "SRV_9001", f"code cannot run here without an isolating sandbox: {reason}")
        self.reason = reason


def _interpreter(name):
    """The interpreter as the sandbox sees it: found on its PATH and lying under /usr."""
    found = shutil.which(name, path=SANDBOX_PATH)
    if not found or not os.path.realpath(found).startswith("/usr/"):
        return None
    return found


def _available_languages():
    found = {}
    for language, (file_name, program, args) in LANGUAGES.items():
        path = _interpreter(program)
        if path:
            found[language] = (file_name, [path, *args, file_name])
    return found


INTERPRETERS = _available_languages()


def languages():
    names = set(INTERPRETERS) | {alias for alias, language in ALIASES.items() if language in INTERPRETERS}
    return sorted(names)


def resolve_language(name):
    language = ALIASES.get(name, name)
    if language not in INTERPRETERS:
        raise bad_format("language", "one of " + ", ".join(languages()))
    return language


def timeout_of(body):
    value = body.get("timeout_seconds", DEFAULT_TIMEOUT_S)
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return DEFAULT_TIMEOUT_S
    return max(1, min(MAX_TIMEOUT_S, value))


# Who runs the code, and its limits

def _run_as():
    """(uid, gid) to switch to before starting bwrap, or None to stay who we are."""
    if os.geteuid() != 0:
        return None
    try:
        nobody = pwd.getpwnam("nobody")
        return nobody.pw_uid, nobody.pw_gid
    except KeyError:
        return 65534, 65534


def _process_count(uid):
    count = 0
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                count += os.stat(f"/proc/{entry}").st_uid == uid
            except OSError:
                pass
    return count


def _prepare_child(cpu_seconds, run_as):
    """Runs in the forked child before bwrap starts: limits, then the identity."""
    uid = run_as[0] if run_as else os.getuid()
    # The process limit counts every process of the user, so it is set above those it has now.
    processes = _process_count(uid) + MAX_PROCESSES

    def apply():
        for limit, value in (
            (resource.RLIMIT_CPU, cpu_seconds),
            (resource.RLIMIT_AS, MEMORY_BYTES),
            (resource.RLIMIT_FSIZE, FILE_BYTES),
            (resource.RLIMIT_NPROC, processes),
            (resource.RLIMIT_NOFILE, MAX_OPEN_FILES),
            (resource.RLIMIT_CORE, 0),
        ):
            resource.setrlimit(limit, (value, value))
        if run_as:
            os.setgroups([])
            os.setgid(run_as[1])
            os.setuid(run_as[0])

    return apply


def _bwrap_command(bwrap, folder, command):
    args = [
        bwrap,
        "--unshare-all",
        "--die-with-parent",
        "--new-session",
        "--ro-bind", "/usr", "/usr",
    ]
    for name in ("bin", "sbin", "lib", "lib32", "lib64", "libx32"):
        path = "/" + name
        if os.path.islink(path):
            args += ["--symlink", os.readlink(path), path]
        elif os.path.isdir(path):
            args += ["--ro-bind", path, path]
    for path in ("/etc/ld.so.cache", "/etc/alternatives", "/etc/localtime"):
        args += ["--ro-bind-try", path, path]
    args += [
        "--proc", "/proc",
        "--dev", "/dev",
        "--bind", folder, INSIDE,
        "--bind", os.path.join(folder, "tmp"), "/tmp",
        "--remount-ro", "/dev",
        "--remount-ro", "/",
        "--chdir", INSIDE,
        "--clearenv",
    ]
    for name, value in (
        ("PATH", SANDBOX_PATH),
        ("HOME", f"{INSIDE}/home"),
        ("TMPDIR", "/tmp"),
        ("LANG", "C.UTF-8"),
        ("PYTHONIOENCODING", "utf-8"),
        ("PYTHONDONTWRITEBYTECODE", "1"),
    ):
        args += ["--setenv", name, value]
    return args + ["--", *command]


def _make_folder(run_as):
    folder = tempfile.mkdtemp(prefix="zorvi-sandbox-")
    for sub in ("home", "tmp"):
        os.mkdir(os.path.join(folder, sub), 0o700)
    if run_as:
        for path in (folder, os.path.join(folder, "home"), os.path.join(folder, "tmp")):
            os.chown(path, *run_as)
    return folder


def _write_code(folder, file_name, code, run_as):
    path = os.path.join(folder, file_name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(code)
    if run_as:
        os.chown(path, *run_as)


# Whether bwrap works here

_probe = {"ok": False}


async def availability():
    """Runs bwrap once the way a run does; remembers a success, tries again after a failure."""
    if _probe["ok"]:
        return True, ""
    bwrap = shutil.which("bwrap")
    if not bwrap:
        return False, f"bwrap was not found; {BWRAP_HINT}"
    true = shutil.which("true", path=SANDBOX_PATH) or "/usr/bin/true"
    run_as = _run_as()
    folder = await asyncio.to_thread(_make_folder, run_as)
    try:
        proc = await asyncio.create_subprocess_exec(
            *_bwrap_command(bwrap, folder, [true]),
            stdin=asyncio.subprocess.DEVNULL,
            stdout=asyncio.subprocess.DEVNULL,
            stderr=asyncio.subprocess.PIPE,
            start_new_session=True,
            preexec_fn=_prepare_child(10, run_as),
        )
        try:
            _, err = await asyncio.wait_for(proc.communicate(), 15)
        except asyncio.TimeoutError:
            _kill_group(proc.pid)
            await proc.wait()
            return False, "bwrap did not finish starting a sandbox"
    except OSError as exc:
        return False, f"bwrap could not be started: {exc}"
    finally:
        await asyncio.to_thread(shutil.rmtree, folder, True)
    if proc.returncode != 0:
        detail = err.decode("utf-8", "replace").strip().splitlines()
        why = detail[-1] if detail else f"exit status {proc.returncode}"
        return False, f"bwrap cannot create its namespaces here ({why})"
    _probe["ok"] = True
    return True, ""


# One run

async def _read_capped(stream, sink, cap):
    """Keeps the first `cap` bytes, drains the rest; answers whether it cut anything."""
    kept = 0
    cut = False
    while True:
        chunk = await stream.read(8192)
        if not chunk:
            return cut
        room = cap - kept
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


_slots_by_loop = weakref.WeakKeyDictionary()


def _slots():
    loop = asyncio.get_running_loop()
    if loop not in _slots_by_loop:
        _slots_by_loop[loop] = asyncio.Semaphore(MAX_PARALLEL_RUNS)
    return _slots_by_loop[loop]


async def run_code(language, code, timeout_s=DEFAULT_TIMEOUT_S, *, output_cap=OUTPUT_CAP_BYTES):
    language = resolve_language(language)
    timeout_s = max(1, min(MAX_TIMEOUT_S, timeout_s))
    async with _slots():
        ok, reason = await availability()
        if not ok:
            raise SandboxUnavailable(reason)
        return await _run(language, code, timeout_s, max(0, int(output_cap)))


async def _run(language, code, timeout_s, output_cap):
    file_name, command = INTERPRETERS[language]
    run_as = _run_as()
    started = time.monotonic()
    folder = await asyncio.to_thread(_make_folder, run_as)
    try:
        await asyncio.to_thread(_write_code, folder, file_name, code, run_as)
        proc = await asyncio.create_subprocess_exec(
            *_bwrap_command(shutil.which("bwrap"), folder, command),
            stdin=asyncio.subprocess.DEVNULL,
            stdout=asyncio.subprocess.PIPE,
            stderr=asyncio.subprocess.PIPE,
            start_new_session=True,
            preexec_fn=_prepare_child(int(timeout_s) + 1, run_as),
        )
        out, err = [], []
        readers = [
            asyncio.ensure_future(_read_capped(proc.stdout, out, output_cap)),
            asyncio.ensure_future(_read_capped(proc.stderr, err, output_cap)),
        ]
        # bwrap's own exit decides: Process.wait() would also wait for the pipes.
        deadline = started + timeout_s
        timed_out = False
        try:
            while proc.returncode is None:
                if time.monotonic() >= deadline:
                    timed_out = True
                    break
                await asyncio.sleep(POLL_S)
        finally:
            # Killing bwrap ends its PID namespace and every process in it.
            _kill_group(proc.pid)
            await proc.wait()
        done, pending = await asyncio.wait(readers, timeout=DRAIN_S)
        for reader in pending:
            reader.cancel()
        cut = [reader.result() if reader in done and not reader.exception() else True for reader in readers]
    finally:
        await asyncio.to_thread(shutil.rmtree, folder, True)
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


# HTTP

def _check_peer(request):
    if request.remote not in LOOPBACK:
        raise ApiError(403, "AUTH_1003", "code runs are only accepted from this machine")
    request.app["auth"].current_user(request)


async def execute(request):
    _check_peer(request)
    body = await json_body(request)
    code = text_field(body, "code", max_len=MAX_CODE_CHARS)
    language = resolve_language(text_field(body, "language", max_len=20).strip().lower())
    return web.json_response(await run_code(language, code, timeout_of(body)))


async def backends(request):
    _check_peer(request)
    ok, reason = await availability()
    return web.json_response(
        {"active": BACKEND_NAME, "available": ok, "reason": reason or None, "supported_languages": languages()}
    )


def add_routes(app):
    app.router.add_post("/api/sandbox/execute", execute)
    app.router.add_get("/api/sandbox/backends", backends)
