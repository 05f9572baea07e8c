"""Code runs of the Run button, against the running service, real interpreters and bubblewrap."""

import asyncio
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path
from types import SimpleNamespace

import pytest

from helpers import DEVBACKEND, MAIN, Backend, Client, free_port, new_session, sign_in, signed_in_client

sys.path.insert(0, str(DEVBACKEND))
import sandbox  # noqa: E402
from errors import ApiError  # noqa: E402


async def execute(backend, body):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        return await client.post("/api/sandbox/execute", body)


async def run_python(backend, code, timeout=30):
    status, result = await execute(backend, {"code": code, "language": "python", "timeout_seconds": timeout})
    assert status == 200, result
    return result


def processes_mentioning(marker):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if marker.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


@pytest.mark.parametrize(
    "language, code, stdout, stderr, exit_code",
    [
        ("python", "import sys\nprint(6 * 7)\nprint('warn', file=sys.stderr)", "42\n", "warn\n", 0),
        ("Python", "raise SystemExit(3)", "", "", 3),
        ("bash", "echo hi; echo oops >&2; exit 2", "hi\n", "oops\n", 2),
        ("sh", "printf 'a b'", "a b", "", 0),
        pytest.param(
            "javascript",
            "console.log([1, 2].map((n) => n * 2).join(','))",
            "2,4\n",
            "",
            0,
            marks=pytest.mark.skipif(not shutil.which("node"), reason="no node"),
        ),
    ],
)
async def test_runs_code_and_answers_its_outcome(backend, language, code, stdout, stderr, exit_code):
    status, result = await execute(backend, {"code": code, "language": language, "timeout_seconds": 30})
    assert status == 200, result
    assert (result["stdout"], result["stderr"], result["exit_code"]) == (stdout, stderr, exit_code)
    assert result["success"] is (exit_code == 0) and result["timed_out"] is False
    assert result["backend_used"] == "bubblewrap" and result["duration_ms"] >= 0


async def test_each_run_gets_a_fresh_folder_that_is_removed_afterwards(backend):
    marker = uuid.uuid4().hex
    code = (
        "import os\n"
        f"open(os.path.join(os.environ['HOME'], '{marker}'), 'w').write('x')\n"
        "print(os.getcwd(), os.environ['HOME'], os.environ['TMPDIR'], sorted(os.listdir('.')))"
    )
    result = await run_python(backend, code)
    assert result["stdout"] == "/sandbox /sandbox/home /tmp ['home', 'main.py', 'tmp']\n", result
    left = [
        name for name in os.listdir(tempfile.gettempdir())
        if name.startswith("zorvi-sandbox-") and os.path.exists(os.path.join(tempfile.gettempdir(), name, "home", marker))
    ]
    assert left == []


async def test_code_cannot_read_what_lies_outside_its_folder(backend, tmp_path):
    planted = tmp_path / "planted.txt"
    planted.write_text("secret")
    planted.chmod(0o644)
    targets = [str(planted), str(backend.app_dir / "data" / "devbackend.sqlite3"), "/etc/passwd", os.path.expanduser("~")]
    assert all(os.path.exists(t) for t in targets)
    code = (
        "import os\n"
        f"for path in {targets!r}:\n"
        "    try:\n"
        "        print('read', path, os.listdir(path) if os.path.isdir(path) else open(path, 'rb').read(10))\n"
        "    except OSError as e:\n"
        "        print('refused', path, type(e).__name__)\n"
    )
    result = await run_python(backend, code)
    lines = result["stdout"].splitlines()
    assert [line.split()[:2] for line in lines] == [["refused", t] for t in targets], result


async def test_code_cannot_write_outside_its_folder(backend, tmp_path):
    outside = tmp_path / "open"
    outside.mkdir()
    outside.chmod(0o777)
    name = f"zorvi-sandbox-test-{uuid.uuid4().hex}.txt"
    targets = [str(outside / name), f"/usr/{name}", f"/{name}", f"/dev/shm/{name}"]
    code = (
        f"for path in {targets!r}:\n"
        "    try:\n"
        "        open(path, 'w').write('x')\n"
        "        print('wrote', path)\n"
        "    except OSError as e:\n"
        "        print('refused', path)\n"
        "open('/tmp/inside.txt', 'w').write('x')\n"
        "print('tmp ok')"
    )
    result = await run_python(backend, code)
    assert result["stdout"].splitlines() == [f"refused {t}" for t in targets] + ["tmp ok"], result
    assert [t for t in targets if os.path.exists(t)] == []


async def test_code_cannot_reach_a_loopback_port_of_this_machine(backend):
    accepted = []

    async def on_connect(reader, writer):
        accepted.append(True)
        writer.close()

    server = await asyncio.start_server(on_connect, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    code = (
        "import socket\n"
        f"for host in ('127.0.0.1', 'localhost'):\n"
        "    try:\n"
        f"        socket.create_connection((host, {port}), timeout=3)\n"
        "        print('connected')\n"
        "    except OSError as e:\n"
        "        print('refused', type(e).__name__)\n"
    )
    try:
        result = await run_python(backend, code)
    finally:
        server.close()
        await server.wait_closed()
    assert result["stdout"].split("\n")[0].startswith("refused"), result
    assert "connected" not in result["stdout"] and accepted == []


async def test_a_non_administrators_code_cannot_reach_an_administrator_route(backend, tmp_path):
    # The code asks for an administrator route the way a local program would: host origin, no token.
    probe = (
        "import urllib.request\n"
        f"request = urllib.request.Request('{backend.base}/api/agent/drivers', headers={{'Origin': 'zorvi://localhost'}})\n"
        "try:\n"
        "    print(urllib.request.urlopen(request, timeout=5).status)\n"
        "except urllib.error.HTTPError as e:\n"
        "    print(e.code)\n"
        "except OSError as e:\n"
        "    print('unreachable')\n"
    )
    env = {**os.environ, "ZORVI_APP_DIR": str(backend.app_dir), "ZORVI_DEVBACKEND_DEV": "1"}
    added = subprocess.run([sys.executable, str(MAIN), "add-user", "plain", "user", "plain-password-1"],
                           env=env, capture_output=True, text=True)
    assert added.returncode == 0, added.stderr
    async with new_session() as session:
        async with session.post(backend.base + "/api/login", json={"username": "plain", "password": "plain-password-1"}) as resp:
            token = (await resp.json())["access_token"]
        client = Client(session, backend, token)
        status, result = await client.post("/api/sandbox/execute", {"code": probe, "language": "python"})
        assert status == 200 and result["stdout"] == "unreachable\n", result
        status, _ = await client.get("/api/agent/drivers")
        assert status == 403
    # The same program outside the sandbox reaches the backend and is still no administrator.
    script = tmp_path / "probe.py"
    script.write_text(probe)
    outside = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=30)
    assert outside.stdout == "401\n", outside


async def test_a_run_over_its_time_limit_is_killed_with_its_children(backend):
    marker = f"zorvi-sandbox-test-{uuid.uuid4().hex}"
    code = f"setsid sh -c 'sleep 300; echo {marker}' &\nsleep 300 &\necho started\nsleep 300"
    started = time.monotonic()
    status, result = await execute(backend, {"code": code, "language": "sh", "timeout_seconds": 2})
    elapsed = time.monotonic() - started
    assert status == 200
    # At the limit, not when the session's child would let go of the pipe.
    assert 2 <= elapsed < 12, elapsed
    assert result["timed_out"] is True and result["success"] is False and result["exit_code"] == -1
    assert result["stdout"] == "started\n" and "Timed out" in result["stderr"]
    assert processes_mentioning(marker) == []


async def test_a_background_child_does_not_hold_the_answer(backend):
    marker = f"zorvi-sandbox-test-{uuid.uuid4().hex}"
    started = time.monotonic()
    code = f"setsid sh -c 'sleep 300; echo {marker}' &\necho done"
    status, result = await execute(backend, {"code": code, "language": "sh", "timeout_seconds": 20})
    assert status == 200 and result["stdout"] == "done\n" and result["timed_out"] is False
    assert time.monotonic() - started < 15
    assert processes_mentioning(marker) == []


async def test_a_run_leaves_the_server_answering(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        run = asyncio.ensure_future(
            client.post("/api/sandbox/execute", {"code": "sleep 3; echo slept", "language": "sh", "timeout_seconds": 20})
        )
        await asyncio.sleep(0.5)
        assert not run.done()
        status, _ = await client.get("/api/health")
        assert status == 200 and not run.done(), "the health answer came while the run was still going"
        status, result = await run
        assert status == 200 and result["stdout"] == "slept\n"


@pytest.mark.parametrize(
    "attempt",
    [
        # More processes than a run may have.
        "import os, time\nfor _ in range(300):\n    if os.fork() == 0:\n        time.sleep(5)\n        os._exit(0)",
        # More memory than a run may have.
        "x = bytearray(3 * 1024 * 1024 * 1024)",
        # A bigger file than a run may write.
        "open('big', 'wb').write(b'x' * (64 * 1024 * 1024))",
    ],
)
async def test_resource_limits_stop_a_run(backend, attempt):
    code = "try:\n" + "".join(f"    {line}\n" for line in attempt.splitlines()) + (
        "    print('allowed')\n"
        "except (OSError, MemoryError) as e:\n"
        "    print('refused', type(e).__name__)\n"
    )
    result = await run_python(backend, code, timeout=20)
    assert result["stdout"].startswith("refused") and result["timed_out"] is False, result


async def test_without_working_namespaces_no_code_runs(tmp_path, dist):
    # Where the unprivileged user a root backend runs code as can reach it, too.
    fake = Path(tempfile.mkdtemp(prefix="zorvi-fake-bwrap-"))
    fake.chmod(0o755)
    (fake / "bwrap").write_text("#!/bin/sh\necho 'bwrap: No permissions to create a new namespace' >&2\nexit 1\n")
    (fake / "bwrap").chmod(0o755)
    marker = tmp_path / "ran"
    server = Backend(tmp_path / "app", env={"ZORVI_DEVBACKEND_DIST": str(dist), "PATH": f"{fake}:/usr/bin:/bin"})
    try:
        async with new_session() as session:
            client = Client(session, server, (await sign_in(session, server))["access_token"])
            status, body = await client.post(
                "/api/sandbox/execute", {"code": f"touch {marker}", "language": "sh", "timeout_seconds": 5}
            )
            assert (status, body["error"]) == (503, "SRV_9001"), body
            assert "No permissions to create a new namespace" in body["message"]
            status, listed = await client.get("/api/sandbox/backends")
            assert status == 200 and listed["available"] is False and "namespace" in listed["reason"]
        assert not marker.exists()
    finally:
        server.stop()
        shutil.rmtree(fake)


@pytest.mark.parametrize(
    "body, status, code",
    [
        ({"code": "print(1)", "language": "ruby"}, 400, "VAL_3002"),
        ({"language": "python"}, 400, "VAL_3001"),
        ({"code": "print(1)"}, 400, "VAL_3001"),
        ({"code": "x" * (sandbox.MAX_CODE_CHARS + 1), "language": "python"}, 400, "VAL_3003"),
    ],
)
async def test_bad_requests_are_refused(backend, body, status, code):
    answer_status, answer = await execute(backend, body)
    assert (answer_status, answer["error"]) == (status, code)


async def test_only_signed_in_users_may_run_code(backend):
    async with new_session() as session:
        async with session.get(backend.base + "/api/health") as resp:
            csrf = resp.cookies["csrf_token"].value
        async with session.post(
            backend.base + "/api/sandbox/execute",
            json={"code": "print(1)", "language": "python"},
            headers={"X-CSRF-Token": csrf},
        ) as resp:
            assert resp.status == 401


def test_only_loopback_peers_may_run_code():
    auth = SimpleNamespace(current_user=lambda request: {"id": 1})
    request = SimpleNamespace(remote="192.168.1.20", app={"auth": auth})
    with pytest.raises(ApiError) as refused:
        sandbox._check_peer(request)
    assert refused.value.status == 403
    sandbox._check_peer(SimpleNamespace(remote="127.0.0.1", app={"auth": auth}))


async def test_backends_lists_the_languages(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        status, body = await client.get("/api/sandbox/backends")
    assert status == 200 and body["active"] == "bubblewrap" and body["available"] is True
    assert {"python", "python3", "sh", "shell", "bash"} <= set(body["supported_languages"])
    assert ("javascript" in body["supported_languages"]) is bool(shutil.which("node"))


@pytest.mark.parametrize("value, expected", [(None, 30), ("10", 30), (True, 30), (0, 1), (500, 120), (5, 5)])
def test_timeout_is_clamped(value, expected):
    body = {} if value is None else {"timeout_seconds": value}
    assert sandbox.timeout_of(body) == expected

