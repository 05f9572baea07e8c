"""Sign-in, tokens, CSRF, origins and WebSocket tickets, over real HTTP."""

import asyncio
import time

import aiohttp
import pytest

from helpers import (
    DESKTOP_HEADER,
    HOST_ORIGIN,
    Backend,
    Client,
    desktop_headers,
    new_session,
    open_socket,
    receive,
    sign_in,
)


async def test_sign_in_refresh_and_logout(backend):
    async with new_session() as session:
        tokens = await sign_in(session, backend)
        assert tokens["user"] == {"id": 1, "username": "admin", "display_name": "Administrator", "role": "admin"}
        assert tokens["access_token"] != tokens["refresh_token"]
        client = Client(session, backend, tokens["access_token"])
        assert (await client.get("/api/user"))[1]["username"] == "admin"

        status, refreshed = await client.post("/api/refresh", {"refresh_token": tokens["refresh_token"]})
        assert status == 200 and refreshed["access_token"] not in ("", tokens["access_token"])
        client.token = refreshed["access_token"]
        assert (await client.get("/api/user"))[0] == 200

        status, _ = await client.post("/api/logout", {"refresh_token": tokens["refresh_token"]})
        assert status == 200
        status, body = await client.get("/api/user")
        assert (status, body["error"]) == (401, "AUTH_1002")
        status, body = await client.post("/api/refresh", {"refresh_token": tokens["refresh_token"]})
        assert (status, body["error"]) == (401, "AUTH_1002")


@pytest.mark.parametrize(
    "raw, status, code",
    [
        ('{"username": "admin", "password": "wrong"}', 401, "AUTH_1001"),
        ('{"username": "nobody", "password": "x"}', 401, "AUTH_1001"),
        ('{"username": "admin"}', 400, "VAL_3001"),
        ('{"username": 5, "password": "x"}', 400, "VAL_3002"),
        ("{not json", 400, "VAL_3002"),
        ('["admin", "x"]', 400, "VAL_3002"),
        ("", 400, "VAL_3001"),
    ],
)
async def test_failed_sign_ins_answer_the_error_body(backend, raw, status, code):
    async with new_session() as session:
        async with session.post(backend.base + "/api/login", data=raw) as resp:
            body = await resp.json()
            assert resp.status == status
            assert body["error"] == code and isinstance(body["message"], str) and body["message"]


async def test_access_token_expires_and_refresh_renews_it(tmp_path):
    ttl_s = 3  # room for a slow machine between signing in and the first use
    server = Backend(tmp_path, env={"ZORVI_DEVBACKEND_ACCESS_TTL": str(ttl_s)})
    try:
        async with new_session() as session:
            tokens = await sign_in(session, server)
            issued_by = time.time()
            client = Client(session, server, tokens["access_token"])
            assert (await client.get("/api/user"))[0] == 200
            # The token was made before `issued_by`, so its lifetime counted from then is surely over.
            await asyncio.sleep(max(0.0, issued_by + ttl_s + 0.1 - time.time()))
            status, body = await client.get("/api/user")
            assert (status, body["error"]) == (401, "AUTH_1002")
            _, refreshed = await client.post("/api/refresh", {"refresh_token": tokens["refresh_token"]})
            client.token = refreshed["access_token"]
            assert (await client.get("/api/user"))[0] == 200
    finally:
        server.stop()


@pytest.mark.parametrize(
    "csrf_header, status",
    [(None, 403), ("forged.value", 403), ("cookie", 201)],
    ids=["no-header", "wrong-header", "matching-header"],
)
async def test_browser_writes_need_the_csrf_header(backend, csrf_header, status):
    async with new_session() as session:
        tokens = await sign_in(session, backend)
        async with session.get(backend.base + "/api/health") as resp:
            assert "csrf_token" in resp.cookies
        cookie = session.cookie_jar.filter_cookies(backend.base)["csrf_token"].value
        headers = {"Authorization": f"Bearer {tokens['access_token']}"}
        if csrf_header:
            headers["X-CSRF-Token"] = cookie if csrf_header == "cookie" else csrf_header
        async with session.post(backend.base + "/api/conversations", json={}, headers=headers) as resp:
            assert resp.status == status
            if status == 403:
                assert (await resp.json())["error"] == "AUTH_1008"


async def test_the_desktop_token_makes_the_local_administrator(backend):
    async with new_session() as session:
        desktop = Client(session, backend, origin=HOST_ORIGIN)
        status, user = await desktop.get("/api/user")
        assert status == 200 and user["role"] == "admin"
        # The desktop page cannot read the backend's cookie, so it writes without one.
        async with session.post(
            backend.base + "/api/conversations", json={"title": "from the desktop"}, headers=desktop_headers(backend)
        ) as resp:
            assert resp.status == 201
            assert resp.headers["Access-Control-Allow-Origin"] == HOST_ORIGIN
            assert resp.headers["Access-Control-Allow-Credentials"] == "true"


@pytest.mark.parametrize(
    "headers, admin",
    [
        ({"Origin": HOST_ORIGIN}, False),
        ({"Origin": HOST_ORIGIN, DESKTOP_HEADER: ""}, False),
        ({"Origin": HOST_ORIGIN, DESKTOP_HEADER: "0" * 64}, False),
        ({"Origin": HOST_ORIGIN, DESKTOP_HEADER: "{token}x"}, False),
        ({DESKTOP_HEADER: "{token}"}, True),
        ({"Origin": HOST_ORIGIN, DESKTOP_HEADER: "{token}"}, True),
    ],
)
async def test_only_the_instance_token_makes_a_request_the_local_administrator(backend, headers, admin):
    headers = {name: value.format(token=backend.token) for name, value in headers.items()}
    async with new_session() as session:
        async with session.get(backend.base + "/api/user", headers=headers) as resp:
            body = await resp.json()
            assert resp.status == (200 if admin else 401), body
            assert body.get("role") == ("admin" if admin else None)
        if not admin:
            async with session.get(backend.base + "/api/agent/drivers", headers=headers) as resp:
                assert resp.status == 401
            ws = await session.ws_connect(f"ws://127.0.0.1:{backend.port}/api/ws", headers={"Origin": HOST_ORIGIN})
            await ws.send_json({"type": "init", "desktop_token": headers.get(DESKTOP_HEADER)})
            assert (await receive(ws))["error"] == "AUTH_1002"
            await ws.send_json({"type": "runtime_chat", "turn_id": "t", "message": "hi"})
            assert (await receive(ws))["error"] == "AUTH_1002", "nothing runs before sign-in"
            await ws.close()


async def test_without_an_instance_token_there_is_no_desktop_administrator(tmp_path, dist):
    server = Backend(tmp_path, token="", env={"ZORVI_DEVBACKEND_DIST": str(dist)})
    try:
        async with new_session() as session:
            for value in ("", "None", "null"):
                status, body = await Client(session, server, origin=HOST_ORIGIN, desktop=False).get(
                    "/api/user", headers={DESKTOP_HEADER: value}
                )
                assert (status, body["error"]) == (401, "AUTH_1002")
            ws, first = await open_socket(session, server)
            assert first["error"] == "AUTH_1002"
            await ws.close()
    finally:
        server.stop()


@pytest.mark.parametrize(
    "origin, allowed",
    [
        (HOST_ORIGIN, True),
        ("http://localhost:5173", True),
        ("http://127.0.0.1:5173", True),
        ("http://127.0.0.1:{port}", True),
        # Another local web page is not one of ours.
        ("http://127.0.0.1:9999", False),
        ("https://localhost:5173", False),
        ("https://evil.example", False),
        ("null", False),
    ],
)
async def test_cross_origin_access_only_for_the_host_and_loopback(backend, origin, allowed):
    origin = origin.format(port=backend.port)
    async with new_session() as session:
        preflight = {
            "Origin": origin,
            "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "authorization,content-type,x-csrf-token",
        }
        async with session.options(backend.base + "/api/conversations", headers=preflight) as resp:
            assert resp.status == 204
            assert (resp.headers.get("Access-Control-Allow-Origin") == origin) is allowed
            if allowed:
                assert "X-CSRF-Token" in resp.headers["Access-Control-Allow-Headers"]


@pytest.mark.parametrize("origin", [None, "http://localhost:5173", "https://evil.example"])
async def test_no_token_and_no_host_origin_means_signed_out(backend, origin):
    async with new_session() as session:
        status, body = await Client(session, backend, origin=origin).get("/api/conversations")
        assert (status, body["error"]) == (401, "AUTH_1002")


async def test_ws_ticket_opens_one_socket_only(backend):
    async with new_session() as session:
        client = Client(session, backend, (await sign_in(session, backend))["access_token"])
        status, answer = await client.post("/api/ws-ticket")
        assert status == 200 and answer["ticket"]
        query = f"?ticket={answer['ticket']}"
        ws, first = await open_socket(session, backend, origin=backend.base, query=query)
        assert first["type"] == "capabilities"
        await ws.close()
        ws, first = await open_socket(session, backend, origin=backend.base, query=query)
        assert (first["type"], first["error"]) == ("error", "AUTH_1002")
        await ws.send_json({"type": "ping"})
        assert await receive(ws) == {"type": "pong"}, "a refused sign-in leaves the socket up"
        await ws.close()


async def test_socket_signs_in_with_a_token_in_init(backend):
    async with new_session() as session:
        tokens = await sign_in(session, backend)
        ws, first = await open_socket(session, backend, token=tokens["access_token"], origin=backend.base)
        assert first == {
            "type": "capabilities",
            "runtime_chat": "runtime.v1",
            "runtime_agent": "runtime.v1",
            "browser": first["browser"],
        }
        await ws.close()
        ws, first = await open_socket(session, backend, token="not-a-token", origin=backend.base)
        assert first["error"] == "AUTH_1002"
        await ws.send_json({"type": "runtime_chat", "turn_id": "t", "message": "hi"})
        assert (await receive(ws))["error"] == "AUTH_1002", "nothing runs before sign-in"
        await ws.close()


async def test_socket_from_a_foreign_origin_is_refused(backend):
    async with new_session() as session:
        with pytest.raises(aiohttp.WSServerHandshakeError) as refused:
            await session.ws_connect(f"ws://127.0.0.1:{backend.port}/api/ws", headers={"Origin": "https://evil.example"})
        assert refused.value.status == 403


@pytest.mark.parametrize(
    "origin, admin",
    [
        (HOST_ORIGIN, True),
        ("zorvi://evil.example", False),
        ("zorvi://localhost.evil.example", False),
        ("zorvi://localhost:1", False),
    ],
)
async def test_only_the_exact_host_origin_is_the_local_administrator(backend, origin, admin):
    async with new_session() as session:
        status, body = await Client(session, backend, origin=origin).get("/api/user")
        assert status == (200 if admin else 401), body
        if admin:
            assert body["role"] == "admin"
        async with session.options(
            backend.base + "/api/user", headers={"Origin": origin, "Access-Control-Request-Method": "GET"}
        ) as resp:
            assert ("Access-Control-Allow-Credentials" in resp.headers) is admin


@pytest.mark.parametrize(
    "host, answered",
    [
        ("127.0.0.1:{port}", True),
        ("localhost:{port}", True),
        ("[::1]:{port}", True),
        ("LOCALHOST", True),
        ("rebound.example:{port}", False),
        ("127.0.0.1.nip.io:{port}", False),
        ("", False),
    ],
)
async def test_requests_must_name_a_loopback_host(backend, host, answered):
    async with new_session() as session:
        headers = {"Host": host.format(port=backend.port)}
        async with session.get(backend.base + "/api/health", headers=headers) as resp:
            assert (resp.status == 200) is answered
            if not answered:
                assert resp.status == 403 and (await resp.json())["error"] == "AUTH_1003"
        async with session.get(backend.base + "/", headers=headers) as resp:
            assert (resp.status == 200) is answered
