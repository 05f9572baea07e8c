"""Answers come from a local Ollama when one answers; a stand-in Ollama serves here."""

import json

from aiohttp import web

from helpers import Backend, collect_turn, events, new_session, open_socket, signed_in_client, streamed_text

PIECES = ["Hello ", "from ", "the ", "local ", "model."]


async def start_fake_ollama(received):
    async def tags(request):
        return web.json_response({"models": [{"name": "fake-llm:1b"}, {"name": "other:7b"}]})

    async def chat(request):
        received.append(await request.json())
        response = web.StreamResponse(headers={"Content-Type": "application/x-ndjson"})
        await response.prepare(request)
        for piece in PIECES:
            line = {"model": "fake-llm:1b", "message": {"role": "assistant", "content": piece}, "done": False}
            await response.write((json.dumps(line) + "\n").encode())
        final = {"model": "fake-llm:1b", "done": True, "prompt_eval_count": 21, "eval_count": 5}
        await response.write((json.dumps(final) + "\n").encode())
        return response

    app = web.Application()
    app.router.add_get("/api/tags", tags)
    app.router.add_post("/api/chat", chat)
    runner = web.AppRunner(app)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0)
    await site.start()
    return runner, site._server.sockets[0].getsockname()[1]


async def test_streams_the_local_model_answer_for_the_conversation(tmp_path):
    received = []
    runner, port = await start_fake_ollama(received)
    server = Backend(tmp_path, env={"ZORVI_DEVBACKEND_OLLAMA_URL": f"http://127.0.0.1:{port}"})
    try:
        async with new_session() as session:
            client = await signed_in_client(session, server)
            _, models = await client.get("/api/models")
            assert {"fake-llm:1b", "other:7b"} <= {m["name"] for m in models}
            conv_id = (await client.post("/api/conversations", {"title": "local"}))[1]["id"]
            ws, _ = await open_socket(session, server)
            turn = {"type": "runtime_chat", "turn_id": "o1", "conversation_id": conv_id, "message": "Hi model"}
            await ws.send_json({**turn, "model_name": "other:7b"})
            frames = await collect_turn(ws)
            await ws.close()
        assert streamed_text(frames) == "".join(PIECES)
        result = events(frames)[-1]
        assert result["model"] == "other:7b" and result["usage"]["input_tokens"] == 21
        assert result["usage"]["output_tokens"] == 5
        sent = received[0]
        assert sent["model"] == "other:7b" and sent["stream"] is True
        assert sent["messages"][-1] == {"role": "user", "content": "Hi model"}
    finally:
        server.stop()
        await runner.cleanup()
