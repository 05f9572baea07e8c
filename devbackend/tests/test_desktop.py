"""Desktop: pending actions with their realtime announcement, confirm/reject and
expiry, screenshot analysis of a real X display (and without one), system status,
dismissed notifications."""

import asyncio
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

from helpers import HOST_ORIGIN, Backend, Client, new_session, open_socket, receive, signed_in_client

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
from auth import hash_password  # noqa: E402
from store import Store  # noqa: E402


def free_display():
    for number in range(90, 140):
        if not Path(f"/tmp/.X11-unix/X{number}").exists() and not Path(f"/tmp/.X{number}-lock").exists():
            return number
    raise RuntimeError("no free display number")


@pytest.fixture(scope="module")
def xvfb():
    if not shutil.which("Xvfb"):
        pytest.skip("Xvfb is not installed")
    number = free_display()
    proc = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "640x480x24", "-nolisten", "tcp",
                             "-noreset"],
                            stderr=subprocess.DEVNULL)
    socket = Path(f"/tmp/.X11-unix/X{number}")
    deadline = time.monotonic() + 30
    while not socket.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    yield f":{number}"
    proc.terminate()
    proc.wait(30)


@pytest.fixture(scope="module")
def dev_backend(tmp_path_factory, dist, xvfb):
    """Development endpoints on, and an X display to capture."""
    env = {"ZORVI_DEVBACKEND_DIST": str(dist), "ZORVI_DEVBACKEND_DEV": "1", "DISPLAY": xvfb}
    server = Backend(tmp_path_factory.mktemp("app"), env=env)
    yield server
    server.stop()


@pytest.fixture(scope="module")
def headless_backend(tmp_path_factory, dist):
    # The backend inherits this process's environment; it must not see a display.
    saved = os.environ.pop("DISPLAY", None)
    try:
        server = Backend(tmp_path_factory.mktemp("app"), env={"ZORVI_DEVBACKEND_DIST": str(dist)})
    finally:
        if saved is not None:
            os.environ["DISPLAY"] = saved
    yield server
    server.stop()


def host(session, backend):
    return Client(session, backend, origin=HOST_ORIGIN)


async def announce(client, action="mouse_click", params=None, ttl_s=30):
    status, entry = await client.post(
        "/api/dev/desktop/actions", {"action": action, "params": params or {"x": 10, "y": 20}, "ttl_s": ttl_s}
    )
    assert status == 200, entry
    return entry


async def test_announced_action_reaches_admin_sockets_and_the_pending_list(dev_backend):
    async with new_session() as session:
        client = host(session, dev_backend)
        ws, _ = await open_socket(session, dev_backend)
        before = time.time()
        entry = await announce(client, params={"x": 10, "y": 20})
        after = time.time()
        frame = await receive(ws)
        assert frame == {"type": "desktop-action-pending", "data": entry}
        assert entry["action"] == "mouse_click" and entry["params"] == {"x": 10, "y": 20}
        # The deadline is given to the millisecond, so allow for its rounding.
        assert before + 30 - 0.001 <= entry["expires_at"] <= after + 30 + 0.001
        _, listed = await client.get("/api/desktop/control/pending")
        assert entry in listed["actions"]
        await ws.close()


@pytest.mark.parametrize("verb, status", [("confirm", "confirmed"), ("reject", "rejected")])
async def test_confirm_and_reject_take_the_action_once(dev_backend, verb, status):
    async with new_session() as session:
        client = host(session, dev_backend)
        entry = await announce(client)
        code, answer = await client.post(f"/api/desktop/control/{verb}/{entry['id']}")
        assert (code, answer["status"], answer["id"]) == (200, status, entry["id"])
        if verb == "confirm":
            # The mouse is never driven by the development backend, and it says so.
            assert answer["executed"] is False and answer["message"]
        code, again = await client.post(f"/api/desktop/control/{verb}/{entry['id']}")
        assert (code, again["error"]) == (404, "RES_2001")
        _, listed = await client.get("/api/desktop/control/pending")
        assert entry["id"] not in [a["id"] for a in listed["actions"]]


async def test_read_only_action_is_answered_from_the_display(dev_backend):
    if not shutil.which("xdotool"):
        pytest.skip("xdotool is not installed")
    async with new_session() as session:
        client = host(session, dev_backend)
        entry = await announce(client, action="get_screen_size", params={})
        _, answer = await client.post(f"/api/desktop/control/confirm/{entry['id']}")
        assert answer["executed"] is True and answer["result"] == {"width": 640, "height": 480}


async def test_expired_action_leaves_the_list_and_can_only_be_rejected(dev_backend):
    async with new_session() as session:
        client = host(session, dev_backend)
        entry = await announce(client, ttl_s=0.3)
        await asyncio.sleep(0.5)
        _, listed = await client.get("/api/desktop/control/pending")
        assert entry["id"] not in [a["id"] for a in listed["actions"]]
        code, _ = await client.post(f"/api/desktop/control/confirm/{entry['id']}")
        assert code == 404
        # The interface rejects it when its countdown ends; that is recorded.
        code, _ = await client.post(f"/api/desktop/control/reject/{entry['id']}")
        assert code == 200
        _, decisions = await client.get("/api/dev/desktop/decisions")
        assert {"id": entry["id"], "action": "mouse_click", "status": "rejected"}.items() <= decisions["decisions"][-1].items()


@pytest.mark.parametrize(
    "body, field",
    [
        ({"action": "Mouse Click"}, "action"),
        ({"action": "mouse_click", "params": [1, 2]}, "params"),
        ({"action": "mouse_click", "ttl_s": 0}, "ttl_s"),
        ({"action": "mouse_click", "ttl_s": 10_000}, "ttl_s"),
    ],
)
async def test_announcement_checks_its_fields(dev_backend, body, field):
    async with new_session() as session:
        code, answer = await host(session, dev_backend).post("/api/dev/desktop/actions", body)
    assert (code, answer["params"]["field"]) == (400, field)


async def test_development_endpoint_is_off_without_the_switch(backend):
    async with new_session() as session:
        code, answer = await host(session, backend).post("/api/dev/desktop/actions", {"action": "mouse_click"})
    assert (code, answer["error"]) == (404, "RES_2001")


async def test_desktop_control_is_for_administrators_only(dev_backend):
    store = Store(dev_backend.app_dir / "data" / "devbackend.sqlite3")
    try:
        if not store.user_by_name("plain"):
            store.create_user("plain", "user", hash_password("plain-password"))
    finally:
        store.close()
    async with new_session() as session:
        async with session.post(
            dev_backend.base + "/api/login", json={"username": "plain", "password": "plain-password"}
        ) as resp:
            token = (await resp.json())["access_token"]
        client = Client(session, dev_backend, token)
        for method, path in [
            ("GET", "/api/desktop/control/pending"),
            ("POST", "/api/desktop/control/confirm/dc_x"),
            ("POST", "/api/desktop/screenshot/analyze"),
        ]:
            code, answer = await client.request(method, path)
            assert (code, answer["error"]) == (403, "AUTH_1003"), path


async def test_screenshot_analysis_captures_the_display(dev_backend):
    async with new_session() as session:
        code, answer = await host(session, dev_backend).post(
            "/api/desktop/screenshot/analyze", {"mode": "full", "analysis_type": "ui"}
        )
    assert code == 200, answer
    assert (answer["width"], answer["height"]) == (640, 480)
    assert answer["image_bytes"] > 100 and "640×480" in answer["analysis"]
    # An empty Xvfb screen is black.
    assert answer["mean_brightness"] < 0.35 and "mostly dark" in answer["analysis"]
    async with new_session() as session:
        _, status = await host(session, dev_backend).get("/api/system/status")
    assert status["screenshot_analyses"] >= 1


async def test_screenshot_analysis_without_a_display_says_so(headless_backend):
    async with new_session() as session:
        code, answer = await host(session, headless_backend).post(
            "/api/desktop/screenshot/analyze", {"mode": "full", "analysis_type": "ui"}
        )
    assert (code, answer["error"]) == (503, "SRV_9001")
    assert "no X display" in answer["message"]


async def test_system_status_and_dismissed_notifications(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        code, status = await client.get("/api/system/status")
        assert code == 200 and status["status"] == "ok"
        for name in ("cpu_percent", "memory_percent", "disk_percent"):
            assert 0 <= status[name] <= 100, name
        assert (await client.post("/api/system/notification-dismissed", {"notification_id": "n-1"}))[0] == 200
        code, answer = await client.post("/api/system/notification-dismissed", {"notification_id": None})
        assert (code, answer["error"]) == (400, "VAL_3002")
