"""The development-only emit endpoint: present only when switched on, loopback administrators only."""

import sqlite3
import sys

import pytest

from helpers import DEVBACKEND, Backend, Client, new_session, open_socket, receive, sign_in

sys.path.insert(0, str(DEVBACKEND))
from auth import hash_password  # noqa: E402


@pytest.fixture(scope="module")
def dev_backend(tmp_path_factory, dist):
    server = Backend(tmp_path_factory.mktemp("dev"), env={"ZORVI_DEVBACKEND_DIST": str(dist), "ZORVI_DEVBACKEND_DEV": "1"})
    db = sqlite3.connect(server.app_dir / "data" / "devbackend.sqlite3")
    db.execute(
        "INSERT INTO users (username, display_name, role, password_hash, created_at) VALUES (?, '', 'user', ?, '')",
        ("mia", hash_password("mia-password")),
    )
    db.commit()
    db.close()
    yield server
    server.stop()


async def _client(session, backend, username="admin", password=None):
    async with session.post(
        backend.base + "/api/login", json={"username": username, "password": password or backend.admin_password}
    ) as resp:
        assert resp.status == 200, await resp.text()
        tokens = await resp.json()
    return Client(session, backend, tokens["access_token"]), tokens["access_token"]


async def test_emit_reaches_every_socket_of_the_named_user(dev_backend):
    async with new_session() as session:
        admin, admin_token = await _client(session, dev_backend)
        mia, mia_token = await _client(session, dev_backend, "mia", "mia-password")
        admin_a, _ = await open_socket(session, dev_backend, token=admin_token)
        admin_b, _ = await open_socket(session, dev_backend, token=admin_token)
        mia_ws, _ = await open_socket(session, dev_backend, token=mia_token)
        frame = {"type": "memory_saved", "content": "likes tea", "auto_memory_id": 7}

        status, body = await admin.post("/api/dev/emit", {"frame": frame, "user": "admin"})
        assert (status, body["sockets"]) == (200, 2)
        assert await receive(admin_a) == frame and await receive(admin_b) == frame

        status, body = await admin.post("/api/dev/emit", {"frame": {"type": "workspace_refresh"}})
        assert (status, body["sockets"]) == (200, 3), "without a user every socket gets it"
        assert (await receive(mia_ws))["type"] == "workspace_refresh"
        for ws in (admin_a, admin_b, mia_ws):
            await ws.close()


@pytest.mark.parametrize(
    "body, code",
    [({}, "VAL_3001"), ({"frame": "x"}, "VAL_3002"), ({"frame": {"type": ""}}, "VAL_3002"), ({"frame": {"no": 1}}, "VAL_3002")],
)
async def test_emit_checks_the_frame(dev_backend, body, code):
    async with new_session() as session:
        admin, _ = await _client(session, dev_backend)
        status, answer = await admin.post("/api/dev/emit", body)
        assert (status, answer["error"]) == (400, code)


async def test_emit_refuses_other_users_and_anonymous_callers(dev_backend):
    async with new_session() as session:
        mia, _ = await _client(session, dev_backend, "mia", "mia-password")
        status, body = await mia.post("/api/dev/emit", {"frame": {"type": "x"}})
        assert (status, body["error"]) == (403, "AUTH_1003")
        anonymous = Client(session, dev_backend)
        assert (await anonymous.post("/api/dev/emit", {"frame": {"type": "x"}}))[0] == 401


async def test_emit_does_not_exist_without_the_switch(backend):
    async with new_session() as session:
        tokens = await sign_in(session, backend)
        client = Client(session, backend, tokens["access_token"])
        status, body = await client.post("/api/dev/emit", {"frame": {"type": "x"}})
        assert (status, body["error"]) == (404, "RES_2001")
