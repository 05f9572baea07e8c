"""Both chat protocols and the HTTP fallback, against the running service."""

import asyncio
import json

import pytest

from helpers import (
    collect_turn,
    events,
    new_session,
    open_socket,
    receive,
    scripted_default,
    signed_in_client,
    streamed_text,
)

SHOWCASE_MARKERS = ["# ", "- ", "| Feature |", "```python", "```mermaid", "```diff", "](https://"]


async def desktop(session, backend):
    """A desktop-style socket (host origin, no token) and a signed-in HTTP client."""
    ws, capabilities = await open_socket(session, backend)
    assert capabilities["type"] == "capabilities"
    return ws, await signed_in_client(session, backend)


async def new_conversation(client, title="chat"):
    return (await client.post("/api/conversations", {"title": title}))[1]["id"]


async def stored_answer(client, conv_id, timeout=20):
    """The conversation's messages once the last is the assistant's (a stopped answer is stored when the turn ends)."""
    deadline = asyncio.get_running_loop().time() + timeout
    while True:
        _, messages = await client.get(f"/api/conversations/{conv_id}/messages")
        if messages[-1]["role"] == "assistant" or asyncio.get_running_loop().time() > deadline:
            return messages
        await asyncio.sleep(0.05)


def runtime_chat(conv_id, turn_id, message, **extra):
    frame = {"type": "runtime_chat", "turn_id": turn_id, "message": message, "locale": "en", **extra}
    if conv_id is not None:
        frame["conversation_id"] = conv_id
    return frame


async def test_runtime_turn_frames_in_order_and_persisted(backend):
    async with new_session() as session:
        ws, client = await desktop(session, backend)
        conv_id = await new_conversation(client)
        await ws.send_json(runtime_chat(conv_id, "turn-1", "Show me what you can render"))
        frames = await collect_turn(ws)
        assert all(f["protocol"] == "runtime.v1" and f["turn_id"] == "turn-1" for f in frames)
        assert all(f["conversation_id"] == conv_id for f in frames)
        kinds = [e["type"] if e["type"] != "notice" else e["subtype"] for e in events(frames)]
        assert kinds[:2] == ["runtime_started", "message_persisted"]
        assert set(kinds[2:-1]) == {"text"} and len(kinds) > 10, "the answer streams in small chunks"
        assert kinds[-1] == "result"

        started, persisted, result = events(frames)[0], events(frames)[1], events(frames)[-1]
        assert started["payload"] == {"turn_id": "turn-1", "conversation_id": conv_id}
        assert persisted["payload"]["conversation_id"] == conv_id
        text = streamed_text(frames)
        assert all(marker in text for marker in SHOWCASE_MARKERS)
        assert result["subtype"] == "success" and result["is_error"] is False and result["result"] == text
        assert result["conv_id"] == conv_id and result["model"] and result["cost_usd"] == 0.0
        assert result["usage"]["input_tokens"] > 0 and result["usage"]["output_tokens"] > 0
        stats = result["context_stats"]
        assert stats["conversation_id"] == conv_id and stats["source"] == "turn"
        assert set(stats["breakdown"]) == {"system", "context_data", "history", "input", "tools", "overhead"}

        _, messages = await client.get(f"/api/conversations/{conv_id}/messages")
        assert [(m["role"], m["content"]) for m in messages] == [
            ("user", "Show me what you can render"),
            ("assistant", text),
        ]
        assert messages[0]["id"] == persisted["payload"]["user_message_id"]
        assert (await client.post("/api/chat/rate", {"conversation_id": conv_id, "message_index": 1, "rating": 2}))[0] == 200
        _, messages = await client.get(f"/api/conversations/{conv_id}/messages")
        assert messages[1]["rating"] == 2
        _, stats = await client.get(f"/api/conversations/{conv_id}/context-stats?model=zorvi-demo")
        assert stats["source"] == "estimate" and stats["context_tokens"] > 0
        await ws.close()


async def test_runtime_turn_without_conversation_creates_one(backend):
    async with new_session() as session:
        ws, client = await desktop(session, backend)
        await ws.send_json(runtime_chat(None, "turn-new", "hello there"))
        frames = await collect_turn(ws)
        conv_id = events(frames)[0]["payload"]["conversation_id"]
        assert isinstance(conv_id, int) and events(frames)[-1]["conv_id"] == conv_id
        _, listed = await client.get("/api/conversations")
        assert next(c for c in listed if c["id"] == conv_id)["title"] == "hello there"
        await ws.close()


async def test_tool_call_is_answered_before_the_text(backend):
    async with new_session() as session:
        ws, client = await desktop(session, backend)
        await ws.send_json(runtime_chat(await new_conversation(client), "turn-tool", "What time is it?"))
        evs = events(await collect_turn(ws))
        kinds = [e["type"] for e in evs]
        call, result = evs[kinds.index("tool_call")], evs[kinds.index("tool_result")]
        assert kinds.index("tool_call") < kinds.index("tool_result") < kinds.index("text")
        assert call["name"] == result["name"] == "get_current_time" and call["status"] == "running"
        assert call["call_id"] == result["call_id"] and call["call_id"]
        assert result["status"] == "completed" and result["result"] in streamed_text_of(evs)
        assert isinstance(result["duration_ms"], int) and isinstance(result["timestamp"], float)
        await ws.close()


def streamed_text_of(evs):
    return "".join(e["text"] for e in evs if e["type"] == "text")


@pytest.mark.parametrize("allowed", [True, False], ids=["allowed", "denied"])
async def test_approval_request_waits_for_the_answer(backend, allowed):
    async with new_session() as session:
        ws, client = await desktop(session, backend)
        await ws.send_json(runtime_chat(await new_conversation(client), "turn-appr", "show system info"))
        frames = await collect_turn(ws, until=lambda f: f["event"]["type"] == "approval_request")
        request = frames[-1]["event"]
        assert request["name"] == "read_system_info" and request["turn_id"] == "turn-appr"
        assert request["timeout_s"] > 0 and isinstance(request["args"], dict)
        with pytest.raises(asyncio.TimeoutError):
            await receive(ws, timeout=0.3)  # nothing moves until the user answers
        await ws.send_json(
            {"type": "runtime_approval", "turn_id": "turn-appr", "approval_id": request["approval_id"], "allowed": allowed}
        )
        evs = events(await collect_turn(ws))
        outcome = next(e for e in evs if e["type"] in ("tool_result", "tool_denied"))
        text = streamed_text_of(evs)
        if allowed:
            assert outcome["type"] == "tool_result" and outcome["status"] == "completed"
            assert json.loads(outcome["result"])["python"] in text
        else:
            assert outcome["type"] == "tool_denied" and outcome["status"] == "denied" and outcome["reason"]
            assert "not run" in text
        assert evs[-1]["subtype"] == "success"
        await ws.close()


async def test_cancel_ends_the_turn_and_keeps_the_partial_answer(backend):
    async with new_session() as session:
        ws, client = await desktop(session, backend)
        conv_id = await new_conversation(client)
        await ws.send_json(runtime_chat(conv_id, "turn-cancel", "Render everything"))
        frames = await collect_turn(ws, until=lambda f: f["event"]["type"] == "text")
        await ws.send_json({"type": "runtime_cancel", "turn_id": "turn-cancel"})
        frames += await collect_turn(ws)
        result = events(frames)[-1]
        assert result["subtype"] == "cancelled" and result["is_error"] is False
        partial = streamed_text(frames)
        assert result["result"] == partial and 0 < len(partial) < len(scripted_default())
        _, messages = await client.get(f"/api/conversations/{conv_id}/messages")
        assert messages[-1]["role"] == "assistant" and messages[-1]["content"] == partial
        # A cancel that crosses the end of its turn is harmless.
        await ws.send_json({"type": "runtime_cancel", "turn_id": "turn-cancel"})
        await ws.send_json({"type": "ping"})
        assert await receive(ws) == {"type": "pong"}
        await ws.close()


async def test_cancel_right_behind_the_chat_still_ends_the_turn(backend):
    async with new_session() as session:
        ws, client = await desktop(session, backend)
        conv_id = await new_conversation(client)
        await ws.send_json(runtime_chat(conv_id, "turn-quick", "Render everything"))
        await ws.send_json({"type": "runtime_cancel", "turn_id": "turn-quick"})
        result = events(await collect_turn(ws))[-1]
        assert result["subtype"] == "cancelled" and result["conv_id"] == conv_id
        await ws.close()


async def test_cancel_while_waiting_for_approval(backend):
    async with new_session() as session:
        ws, client = await desktop(session, backend)
        await ws.send_json(runtime_chat(await new_conversation(client), "turn-wait", "system info please"))
        await collect_turn(ws, until=lambda f: f["event"]["type"] == "approval_request")
        await ws.send_json({"type": "runtime_cancel", "turn_id": "turn-wait"})
        evs = events(await collect_turn(ws))
        assert [e["type"] for e in evs] == ["tool_result", "result"]
        assert evs[0]["status"] == "cancelled" and evs[1]["subtype"] == "cancelled"
        await ws.close()


async def test_one_answer_at_a_time_per_conversation(backend):
    async with new_session() as session:
        ws, client = await desktop(session, backend)
        conv_id = await new_conversation(client)
        await ws.send_json(runtime_chat(conv_id, "busy-1", "Render everything"))
        frames = await collect_turn(ws, until=lambda f: f["event"]["type"] == "text")
        await ws.send_json(runtime_chat(conv_id, "busy-2", "and again"))
        status, body = await client.delete(f"/api/conversations/{conv_id}")
        assert (status, body["error"]) == (409, "CHAT_BUSY")
        frames += await collect_turn(ws, until=lambda f: f["turn_id"] == "busy-2")
        refused = frames[-1]["event"]
        assert (refused["subtype"], refused["error"]) == ("error", "CHAT_BUSY")
        frames += await collect_turn(ws)
        assert events(frames)[-1]["subtype"] == "success" and frames[-1]["turn_id"] == "busy-1"
        assert (await client.delete(f"/api/conversations/{conv_id}"))[0] == 200
        await ws.close()


async def test_retry_and_truncation_rewrite_the_history(backend):
    async with new_session() as session:
        ws, client = await desktop(session, backend)
        conv_id = await new_conversation(client)
        for turn, text in (("r1", "hello"), ("r2", "what time is it")):
            await ws.send_json(runtime_chat(conv_id, turn, text))
            await collect_turn(ws)
        await ws.send_json(runtime_chat(conv_id, "r3", "what time is it", retry=True))
        await collect_turn(ws)
        _, messages = await client.get(f"/api/conversations/{conv_id}/messages")
        assert [m["role"] for m in messages] == ["user", "assistant", "user", "assistant"]
        await ws.send_json(runtime_chat(conv_id, "r4", "hello again", truncate_from_index=2))
        await collect_turn(ws)
        _, messages = await client.get(f"/api/conversations/{conv_id}/messages")
        assert [m["content"] for m in messages if m["role"] == "user"] == ["hello", "hello again"]
        await ws.close()


async def test_agent_run_plans_steps_and_answers(backend):
    async with new_session() as session:
        ws, client = await desktop(session, backend)
        frame = runtime_chat(await new_conversation(client), "turn-agent", "Compare two databases")
        frame.update(type="runtime_agent", agent={"mode": "multi", "roles": ["researcher", "reviewer"], "max_steps": 4})
        await ws.send_json(frame)
        evs = events(await collect_turn(ws))
        notices = [(e["subtype"], e["payload"]) for e in evs if e["type"] == "notice"]
        plan = dict(notices)["agent_plan"]
        assert plan["original_task"] == "Compare two databases"
        assert [a["role"] for a in plan["subtasks"]] == ["researcher", "reviewer"]
        statuses = [(p["agent_id"], p["status"]) for s, p in notices if s == "agent_status"]
        assert statuses == [("agent_1", "running"), ("agent_1", "completed"), ("agent_2", "running"), ("agent_2", "completed")]
        steps = [e for e in evs if e["type"] == "text" and "agent_step" in e]
        assert {e["agent_id"] for e in steps} == {"agent_1", "agent_2"}
        assert "agent_synthesizing" in dict(notices)
        assert streamed_text_of(evs) and evs[-1]["subtype"] == "success"
        await ws.close()


async def test_legacy_chat_streams_chunks_and_done(backend):
    async with new_session() as session:
        ws, client = await desktop(session, backend)
        await ws.send_json({"type": "chat", "message": "hello", "approval_mode": "confirm", "locale": "en"})
        frames = await collect_turn(ws, until=lambda f: f["type"] == "done")
        kinds = [f["type"] for f in frames]
        assert kinds[:2] == ["typing", "conversation_created"] and frames[0]["is_typing"] is True
        conv_id = frames[1]["conversation_id"]
        chunks = [f for f in frames if f["type"] == "chunk"]
        assert chunks and all(c["conversation_id"] == conv_id for c in chunks)
        done = frames[-1]
        assert done["conversation_id"] == conv_id and done["usage"]["total_tokens"] > 0
        _, messages = await client.get(f"/api/conversations/{conv_id}/messages")
        assert messages[-1]["content"] == "".join(c["content"] for c in chunks)
        await ws.close()


@pytest.mark.parametrize(
    "mode, answer, status",
    [("auto-all", None, "completed"), ("confirm", "approve", "completed"), ("confirm", "reject", "error")],
)
async def test_legacy_tool_approval_goes_through_the_approval_queue(backend, mode, answer, status):
    async with new_session() as session:
        ws, client = await desktop(session, backend)
        conv_id = await new_conversation(client)
        await ws.send_json({"type": "chat", "message": "system info", "conversation_id": conv_id, "approval_mode": mode})
        frames = await collect_turn(ws, until=lambda f: f["type"] in ("approval_request", "done"))
        if answer:
            request = frames[-1]
            assert request["type"] == "approval_request" and request["tool"] == "read_system_info"
            assert request["tool_type"] == "system-op" and request["description"]
            path = f"/api/approvals/{request['rid']}/{answer}"
            assert (await client.post(path, {"reason": "not now"}))[0] == 200
            frames += await collect_turn(ws, until=lambda f: f["type"] == "done")
            assert {"type": "approval_resolved", "rid": request["rid"]} in frames
            status_code, body = await client.post(path)
            assert (status_code, body["error"]) == (404, "RES_2001"), "an answered request is gone"
        calls = [f for f in frames if f["type"] == "tool_call"]
        assert [c["status"] for c in calls] == ["running", status]
        assert calls[0]["rid"] == calls[1]["rid"] and calls[0]["tool"] == "read_system_info"
        if answer == "reject":
            assert calls[1]["result_preview"] == "not now"
        await ws.close()


async def test_legacy_stop_ends_the_answer(backend):
    async with new_session() as session:
        ws, client = await desktop(session, backend)
        conv_id = await new_conversation(client)
        await ws.send_json({"type": "chat", "message": "render it all", "conversation_id": conv_id})
        frames = await collect_turn(ws, until=lambda f: f["type"] == "chunk")
        await ws.send_json({"type": "stop"})
        # Once the partial answer is stored the turn sends nothing more; the pong
        # comes behind every chunk it did send.
        messages = await stored_answer(client, conv_id)
        await ws.send_json({"type": "ping"})
        frames += await collect_turn(ws, until=lambda f: f["type"] == "pong")
        assert "done" not in [f["type"] for f in frames]
        partial = "".join(f["content"] for f in frames if f["type"] == "chunk")
        assert messages[-1]["role"] == "assistant"
        assert messages[-1]["content"] == partial and len(partial) < len(scripted_default())
        await ws.close()


async def test_http_fallback_streams_server_sent_events(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        await session.get(backend.base + "/api/health")
        async with session.post(
            backend.base + "/api/chat",
            json={"message": "hello", "stream": True, "locale": "en"},
            headers=client.headers("POST"),
        ) as resp:
            assert resp.status == 200 and resp.headers["Content-Type"].startswith("text/event-stream")
            lines = [line.decode().rstrip("\n") async for line in resp.content]
        data = [line[len("data: "):] for line in lines if line.startswith("data: ")]
        assert data[-1] == "[DONE]"
        frames = [json.loads(d) for d in data[:-1]]
        assert [f["type"] for f in frames][:2] == ["typing", "conversation_created"]
        assert frames[-1]["type"] == "done"
        text = "".join(f["content"] for f in frames if f["type"] == "chunk")
        assert text.startswith("Hello!")
        _, messages = await client.get(f"/api/conversations/{frames[1]['conversation_id']}/messages")
        assert messages[-1]["content"] == text


async def test_http_fallback_reader_leaving_keeps_the_partial_answer(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        conv_id = (await client.post("/api/conversations", {"title": "sse"}))[1]["id"]
        resp = await session.post(
            backend.base + "/api/chat",
            json={"message": "render it all", "conversation_id": conv_id, "stream": True},
            headers=client.headers("POST"),
        )
        while b'"chunk"' not in await resp.content.readline():
            pass
        resp.close()  # the interface aborts its request
        messages = await stored_answer(client, conv_id)
        assert messages[-1]["role"] == "assistant" and 0 < len(messages[-1]["content"]) < len(scripted_default())
        assert "```mermaid" not in messages[-1]["content"], "the answer stopped when the reader left"


@pytest.mark.parametrize(
    "body, status, code",
    [
        ({"message": "", "stream": True}, 400, "CHAT_6004"),
        ({"stream": True}, 400, "VAL_3001"),
        ({"message": "x", "conversation_id": 999999, "stream": True}, 200, "CHAT_6001"),
    ],
)
async def test_http_fallback_errors(backend, body, status, code):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        await session.get(backend.base + "/api/health")
        async with session.post(backend.base + "/api/chat", json=body, headers=client.headers("POST")) as resp:
            assert resp.status == status
            text = await resp.text()
        if status == 200:
            first = json.loads(text.split("\n")[0][len("data: "):])
            assert first == {"type": "error", "error": code, "message": first["message"]}
        else:
            assert json.loads(text)["error"] == code


@pytest.mark.parametrize(
    "frame, expect",
    [
        ("this is not json", ("error", "VAL_3002")),
        ("[" * 100_000 + "]" * 100_000, ("error", "VAL_3002")),
        ("[1, 2]", ("error", "VAL_3001")),
        ('{"type": 5}', ("error", "VAL_3001")),
        ('{"type": "teleport"}', ("error", "VAL_3002")),
        ('{"type": "runtime_chat", "message": "hi"}', ("error", "VAL_3001")),
        ('{"type": "runtime_chat", "turn_id": "m1", "message": "  "}', ("result", "CHAT_6004")),
        ('{"type": "runtime_chat", "turn_id": "m2", "message": "hi", "conversation_id": 987654}', ("result", "CHAT_6001")),
        ('{"type": "runtime_chat", "turn_id": "m3", "message": "hi", "conversation_id": "abc"}', ("result", "VAL_3002")),
        ('{"type": "runtime_agent", "turn_id": "m4", "message": "hi"}', ("result", "VAL_3001")),
        ('{"type": "runtime_approval", "turn_id": "t", "approval_id": "a"}', ("error", "VAL_3002")),
        ('{"type": "runtime_cancel"}', ("error", "VAL_3001")),
        ('{"type": "runtime_chat", "turn_id": "m5", "message": "hi", "conversation_id": 99999999999999999999999}',
         ("result", "VAL_3002")),
        ('{"type": "runtime_chat", "turn_id": "m6", "message": "hi", "conversation_id": "²"}', ("result", "VAL_3002")),
        ('{"type": "chat"}', ("error", "VAL_3001")),
        ('{"type": "chat", "message": "x", "conversation_id": -4}', ("error", "VAL_3002")),
        ('{"type": "chat", "message": "x", "conversation_id": 987654}', ("error", "CHAT_6001")),
    ],
)
async def test_malformed_frames_get_errors_and_the_socket_stays_up(backend, frame, expect):
    async with new_session() as session:
        ws, _ = await desktop(session, backend)
        await ws.send_str(frame)
        answer = await receive(ws)
        if expect[0] == "result":
            event = answer["event"]
            assert (event["type"], event["subtype"], event["is_error"], event["error"]) == (
                "result", "error", True, expect[1])
        else:
            assert (answer["type"], answer["error"]) == expect and answer["message"]
        await ws.send_json({"type": "ping"})
        assert await receive(ws) == {"type": "pong"}
        await ws.close()
