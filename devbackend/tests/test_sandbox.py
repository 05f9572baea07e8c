"""Code runs of the Run button, against the running service and real interpreters."""

import os
import shutil
import time
from types import SimpleNamespace

import sys

import pytest

from helpers import DEVBACKEND, new_session, signed_in_client

sys.path.insert(0, str(DEVBACKEND))
import sandbox  # noqa: E402
from errors import ApiError  # noqa: E402


async def execute(backend, body):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        return await client.post("/api/sandbox/execute", body)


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
    assert result["backend_used"] == "local-subprocess" and result["duration_ms"] >= 0


async def test_each_run_gets_a_fresh_folder_that_is_removed_afterwards(backend):
    code = "import os\nopen('left.txt', 'w').write('x')\nprint(os.getcwd())\nprint(os.environ['HOME'])"
    status, result = await execute(backend, {"code": code, "language": "python"})
    assert status == 200
    folder, home = result["stdout"].split()
    assert folder == home and os.path.basename(folder).startswith("zorvi-sandbox-")
    assert not os.path.exists(folder)


async def test_a_run_over_its_time_limit_is_killed_with_its_children(backend):
    started = time.monotonic()
    code = "sleep 60 &\necho started\nsleep 60"
    status, result = await execute(backend, {"code": code, "language": "bash", "timeout_seconds": 1})
    assert status == 200
    assert time.monotonic() - started < 15
    assert result["timed_out"] is True and result["success"] is False and result["exit_code"] == -1
    assert result["stdout"] == "started\n" and "Timed out" in result["stderr"]


async def test_a_background_child_does_not_hold_the_answer(backend):
    started = time.monotonic()
    status, result = await execute(backend, {"code": "sleep 60 &\necho done", "language": "bash", "timeout_seconds": 20})
    assert status == 200 and result["stdout"] == "done\n" and result["timed_out"] is False
    assert time.monotonic() - started < 15


async def test_output_is_capped(backend):
    code = "import sys\nsys.stdout.write('x' * 500_000)"
    status, result = await execute(backend, {"code": code, "language": "python"})
    assert status == 200 and result["exit_code"] == 0
    assert result["stdout"].startswith("x" * 1000)
    assert result["stdout"].endswith("[output truncated]")
    assert len(result["stdout"]) < sandbox.OUTPUT_CAP_BYTES + 100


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
    assert status == 200 and body["active"] == "local-subprocess"
    assert {"python", "bash", "sh", "shell"} <= set(body["supported_languages"])


@pytest.mark.parametrize("value, expected", [(None, 30), ("10", 30), (True, 30), (0, 1), (500, 120), (5, 5)])
def test_timeout_is_clamped(value, expected):
    body = {} if value is None else {"timeout_seconds": value}
    assert sandbox.timeout_of(body) == expected

