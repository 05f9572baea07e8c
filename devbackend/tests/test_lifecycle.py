"""Launch contract: port announcement, PID file, health fingerprint, parent watch, restarts."""

import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import time
import urllib.request

import pytest

from helpers import Backend, fingerprint, proc_start_time


def get_json(url):
    with urllib.request.urlopen(url, timeout=30) as resp:
        return resp.status, json.loads(resp.read())


@pytest.mark.parametrize(
    "token, expected",
    [("a" * 64, fingerprint("a" * 64)), (os.urandom(32).hex(), None), ("", None)],
    ids=["fixed-token", "random-token", "no-token"],
)
def test_announces_port_writes_pid_file_and_answers_health(tmp_path, token, expected):
    server = Backend(tmp_path, token=token)
    try:
        assert server.port == server.requested_port
        announcements = [line for line in server.stdout if line.startswith("ZORVI_ACTUAL_PORT=")]
        assert announcements == [f"ZORVI_ACTUAL_PORT={server.port}"]

        pid_line, started_line = server.pid_file.read_text().splitlines()
        assert int(pid_line) == server.proc.pid
        assert abs(float(started_line) - proc_start_time(server.proc.pid)) < 0.001

        status, health = get_json(server.base + "/api/health")
        assert status == 200 and health["status"] == "ok" and isinstance(health["version"], str)
        assert health["instance_fingerprint"] == (expected or (fingerprint(token) if token else None))

        status, state = get_json(server.base + "/api/system/consciousness")
        assert status == 200
        assert isinstance(state["mode"], str) and isinstance(state["mood"], str)
        assert isinstance(state["energy"], float) and isinstance(state["uptime_seconds"], float)
        assert isinstance(state["active_tasks"], int) and state["active_tasks"] >= 0
    finally:
        server.stop()
    assert server.proc.returncode == 0
    assert not server.pid_file.exists(), "a clean exit removes the PID file"


def test_takes_another_port_when_the_requested_one_is_held(tmp_path):
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    taken = holder.getsockname()[1]
    try:
        server = Backend(tmp_path, port=taken)
        try:
            assert server.port != taken
            assert get_json(server.base + "/api/health")[0] == 200
            # Its own pages come from the port it took, the one it was asked for is someone else's.
            for port, allowed in ((server.port, True), (taken, False)):
                origin = f"http://127.0.0.1:{port}"
                preflight = urllib.request.Request(
                    server.base + "/api/conversations",
                    method="OPTIONS",
                    headers={"Origin": origin, "Access-Control-Request-Method": "POST"},
                )
                with urllib.request.urlopen(preflight, timeout=30) as resp:
                    assert (resp.headers.get("Access-Control-Allow-Origin") == origin) is allowed, port
        finally:
            server.stop()
    finally:
        holder.close()


def test_exits_soon_after_the_parent_process_is_gone(tmp_path):
    parent = subprocess.Popen(["sleep", "60"])
    server = Backend(tmp_path, parent_pid=parent.pid)
    try:
        assert server.proc.poll() is None
        parent.kill()
        parent.wait()
        gone_at = time.monotonic()
        # It notices within a poll or two; how long the interpreter then takes to
        # wind down depends on how busy the machine is.
        notice = f"parent process {parent.pid} is gone; stopping"
        while not any(notice in line for line in server.stdout) and time.monotonic() - gone_at < 30:
            time.sleep(0.01)
        assert time.monotonic() - gone_at < 2.0, server.stdout
        assert server.proc.wait(timeout=30) == 0
        assert not server.pid_file.exists()
    finally:
        parent.kill()
        server.stop()


def test_password_is_printed_once_and_stored_only_as_a_hash(tmp_path):
    first = Backend(tmp_path)
    first.stop()
    password = first.admin_password
    assert password and len(password) >= 12
    assert [line for line in first.stdout if "臨時密碼:" in line], "the marker precedes the password"
    database = (tmp_path / "data" / "devbackend.sqlite3").read_bytes()
    assert password.encode() not in database

    second = Backend(tmp_path)
    try:
        assert second.admin_password is None
        assert not [line for line in second.stdout if "臨時密碼" in line]
        request = urllib.request.Request(
            second.base + "/api/login",
            data=json.dumps({"username": "admin", "password": password}).encode(),
            headers={"Content-Type": "application/json"},
        )
        with urllib.request.urlopen(request, timeout=30) as resp:
            assert json.loads(resp.read())["user"]["role"] == "admin"
    finally:
        second.stop()


def python_without_aiohttp():
    candidate = shutil.which("python3")
    if not candidate or os.path.realpath(candidate) == os.path.realpath("/usr/bin/python3"):
        return None
    probe = subprocess.run([candidate, "-c", "import aiohttp"], capture_output=True)
    return candidate if probe.returncode != 0 else None


@pytest.mark.skipif(python_without_aiohttp() is None, reason="every python3 on PATH has aiohttp")
def test_restarts_itself_under_the_system_python_keeping_its_pid(tmp_path):
    server = Backend(tmp_path, python=python_without_aiohttp())
    try:
        assert int(server.pid_file.read_text().split()[0]) == server.proc.pid
        assert get_json(server.base + "/api/health")[0] == 200
    finally:
        server.stop()


def test_sigterm_and_sigint_stop_it_cleanly(tmp_path):
    for sig in (signal.SIGTERM, signal.SIGINT):
        server = Backend(tmp_path)
        server.proc.send_signal(sig)
        assert server.proc.wait(timeout=30) == 0
        assert not server.pid_file.exists()


def test_data_is_readable_by_its_user_only(tmp_path):
    # An earlier run left the folder and a file open to everyone.
    data = tmp_path / "data"
    data.mkdir(mode=0o755)
    (data / "notes.txt").write_text("left behind")
    (data / "notes.txt").chmod(0o644)
    server = Backend(tmp_path)
    try:
        status, _ = get_json(server.base + "/api/health")
        assert status == 200
        paths = [data, *data.rglob("*")]
        names = {path.relative_to(tmp_path).as_posix() for path in paths}
        assert {"data", "data/notes.txt", "data/devbackend.sqlite3", "data/.pid"} <= names, names
        wrong = {
            path.name: oct(stat.S_IMODE(path.stat().st_mode))
            for path in paths
            if stat.S_IMODE(path.stat().st_mode) != (0o700 if path.is_dir() else 0o600)
        }
        assert wrong == {}
    finally:
        server.stop()
