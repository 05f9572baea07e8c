"""Answers reach every socket of the user; the legacy-only and no-WebSocket switches."""

import aiohttp
import pytest

from helpers import Backend, collect_turn, events, new_session, open_socket, receive, signed_in_client


def runtime_chat(conv_id, turn_id, message):
    return {"type": "runtime_chat", "turn_id": turn_id, "message": message, "conversation_id": conv_id, "locale": "en"}


async def test_answers_reach_every_socket_of_the_user(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        main, _ = await open_socket(session, backend)
        orb, _ = await open_socket(session, backend)
        conv_id = (await client.post("/api/conversations", {"title": "two windows"}))[1]["id"]
        await main.send_json(runtime_chat(conv_id, "turn-both", "hello"))
        seen_main = await collect_turn(main)
        seen_orb = await collect_turn(orb)
        assert seen_main == seen_orb and events(seen_main)[-1]["subtype"] == "success"
        await main.send_json({"type": "chat", "message": "hello", "conversation_id": conv_id})
        legacy_orb = await collect_turn(orb, until=lambda f: f["type"] == "done")
        assert any(f["type"] == "chunk" for f in legacy_orb)
        await collect_turn(main, until=lambda f: f["type"] == "done")
        await main.close()
        await orb.close()


async def test_an_approval_may_be_answered_from_another_window(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        main, _ = await open_socket(session, backend)
        other, _ = await open_socket(session, backend)
        conv_id = (await client.post("/api/conversations", {"title": "approve"}))[1]["id"]
        await main.send_json(runtime_chat(conv_id, "turn-x", "show system info"))
        frames = await collect_turn(other, until=lambda f: f["event"]["type"] == "approval_request")
        request = frames[-1]["event"]
        await other.send_json({"type": "runtime_approval", "turn_id": "turn-x", "approval_id": request["approval_id"], "allowed": True})
        kinds = [e["type"] for e in events(await collect_turn(main))]
        assert "tool_result" in kinds and kinds[-1] == "result"
        await collect_turn(other)
        await main.close()
        await other.close()


async def test_http_fallback_answers_send_gateway_sync_to_sockets(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        listener, _ = await open_socket(session, backend)
        conv_id = (await client.post("/api/conversations", {"title": "sse"}))[1]["id"]
        async with session.post(
            backend.base + "/api/chat",
            json={"message": "hello", "conversation_id": conv_id, "stream": True},
            headers=client.headers("POST"),
        ) as resp:
            await resp.read()
        frames = await collect_turn(listener, until=lambda f: f.get("type") == "gateway_sync")
        assert frames[-1] == {"type": "gateway_sync", "conversation_id": conv_id}
        # The entity's own news of the turn may come first; nothing else does.
        assert all(f["type"].startswith("consciousness_") for f in frames[:-1]), frames
        await listener.close()


@pytest.fixture(scope="module")
def legacy_backend(tmp_path_factory, dist):
    server = Backend(tmp_path_factory.mktemp("legacy"), env={"ZORVI_DEVBACKEND_DIST": str(dist), "ZORVI_DEVBACKEND_LEGACY_ONLY": "1"})
    yield server
    server.stop()


async def test_legacy_only_announces_no_runtime_and_refuses_its_frames(legacy_backend):
    async with new_session() as session:
        ws, capabilities = await open_socket(session, legacy_backend)
        assert capabilities["runtime_chat"] is None and capabilities["runtime_agent"] is None
        await ws.send_json({"type": "runtime_chat", "turn_id": "t", "message": "hi"})
        refused = await receive(ws)
        assert refused["type"] == "error" and refused["error"] == "VAL_3002"
        await ws.send_json({"type": "chat", "message": "hello"})
        frames = await collect_turn(ws, until=lambda f: f["type"] == "done")
        assert [f["type"] for f in frames][:2] == ["typing", "conversation_created"]
        await ws.close()


async def test_websockets_refused(tmp_path_factory, dist):
    server = Backend(tmp_path_factory.mktemp("nows"), env={"ZORVI_DEVBACKEND_DIST": str(dist), "ZORVI_DEVBACKEND_NO_WEBSOCKET": "1"})
    try:
        async with new_session() as session:
            with pytest.raises(aiohttp.WSServerHandshakeError) as refused:
                await session.ws_connect(f"ws://127.0.0.1:{server.port}/api/ws", headers={"Origin": "zorvi://localhost"})
            assert refused.value.status == 503
            client = await signed_in_client(session, server)
            await session.get(server.base + "/api/health")
            async with session.post(
                server.base + "/api/chat", json={"message": "hello", "stream": True}, headers=client.headers("POST")
            ) as resp:
                assert resp.status == 200 and b"[DONE]" in await resp.read()
    finally:
        server.stop()
