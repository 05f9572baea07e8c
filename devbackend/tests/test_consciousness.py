"""The simulated consciousness: administrators only, the dashboard and its will actions, proactive
messages and will requests on a schedule the test chooses, the mood reacting to chat turns."""

import pytest

from helpers import Backend, Client, collect_turn, new_session, open_socket, receive, signed_in_client
from test_accounts import add_user, login
from test_chat import new_conversation, runtime_chat

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
import consciousness  # noqa: E402


@pytest.fixture(scope="module")
def entity_backend(tmp_path_factory, dist):
    app_dir = tmp_path_factory.mktemp("entity")
    assert add_user(app_dir, "sam", "staff", "staff-pass").returncode == 0
    server = Backend(app_dir, env={
        "ZORVI_DEVBACKEND_DIST": str(dist),
        "ZORVI_DEVBACKEND_MOOD_TICK_S": "0.3",
        "ZORVI_DEVBACKEND_PROACTIVE_S": "0.5",
        "ZORVI_DEVBACKEND_WILL_S": "0.7",
    })
    yield server
    server.stop()


async def frame_of(ws, kind, timeout=10):
    while True:
        frame = await receive(ws, timeout)
        if frame.get("type") == kind:
            return frame


@pytest.mark.parametrize("valence, tone", [(0.9, "joyful"), (0.3, "positive"), (0.0, "neutral"),
                                           (-0.3, "concerned"), (-0.8, "distressed")])
def test_tone_follows_valence(valence, tone):
    assert consciousness.tone_of(valence, 0.3) == tone


async def test_only_administrators_reach_the_entity(entity_backend):
    async with new_session() as session:
        status, tokens = await login(session, entity_backend, "sam", "staff-pass")
        assert status == 200
        staff = Client(session, entity_backend, tokens["access_token"])
        for path in ("/api/consciousness-dashboard", "/api/proactive/pending", "/api/consciousness/settings"):
            assert (await staff.get(path))[0] == 403
        assert (await staff.post("/api/consciousness/will/approve/x"))[0] == 403


async def test_schedule_brings_messages_and_will_actions_that_are_answered_once(entity_backend):
    async with new_session() as session:
        client = await signed_in_client(session, entity_backend)
        ws, _ = await open_socket(session, entity_backend, client.token)
        proactive = await frame_of(ws, "proactive_message")
        message = proactive["data"]
        assert message["status"] == "pending" and message["id"] and message["content"]
        _, pending = await client.get("/api/proactive/pending")
        assert message["id"] in [m["id"] for m in pending["messages"]]
        assert (await client.post(f"/api/proactive/{message['id']}/read"))[0] == 200
        _, pending = await client.get("/api/proactive/pending")
        assert message["id"] not in [m["id"] for m in pending["messages"]]
        assert (await client.post("/api/proactive/nope/dismiss"))[0] == 404

        request = await frame_of(ws, "will_approval_request")
        action_id = request["action_id"]
        assert request["action_type"] in ("web_search", "file_write", "code_exec")
        _, board = await client.get("/api/consciousness-dashboard")
        assert action_id in [a["id"] for a in board["will"]["pending_actions"]]
        trust = board["will"]["trust_level"]

        status, answer = await client.post(f"/api/consciousness/will/approve/{action_id}")
        assert status == 200 and answer["status"] == "approved"
        resolved = await frame_of(ws, "will_approval_resolved")
        assert resolved == {"type": "will_approval_resolved", "action_id": action_id, "result": "approved"}
        assert (await client.post(f"/api/consciousness/will/reject/{action_id}"))[0] == 409
        assert (await client.post("/api/consciousness/will/approve/unknown"))[0] == 404
        _, board = await client.get("/api/consciousness-dashboard")
        assert action_id not in [a["id"] for a in board["will"]["pending_actions"]]
        assert {"id": action_id, "result": "approved"}.items() <= board["will"]["recent_actions"][0].items()
        assert board["will"]["trust_level"] > trust
        await ws.close()


async def test_the_mood_reacts_to_a_chat_turn(entity_backend):
    async with new_session() as session:
        client = await signed_in_client(session, entity_backend)
        ws, _ = await open_socket(session, entity_backend, client.token)
        conv_id = await new_conversation(client)
        seen = []
        for turn in range(3):
            await ws.send_json(runtime_chat(conv_id, f"t{turn}", "thanks, that was great, I love it"))
            seen += await collect_turn(ws)
        while not any(f.get("type") == "consciousness_activity" and f.get("mode") == "interactive" for f in seen):
            seen.append(await receive(ws))
        activity = [f for f in seen if f.get("type") == "consciousness_activity" and f.get("mode") == "interactive"]
        assert activity[-1]["emotion"]["tone"] in ("positive", "joyful")
        _, board = await client.get("/api/consciousness-dashboard")
        assert board["consciousness"]["mode"] in ("interactive", "idle")
        assert board["consciousness"]["inner_monologue"][-1]["content"].startswith("We talked")
        await ws.close()


async def test_birth_settings_and_summaries(entity_backend):
    async with new_session() as session:
        client = await signed_in_client(session, entity_backend)
        status, born = await client.post("/api/consciousness/birth", {"master_name": "Ada"})
        assert status == 200 and born["status"] == "awakened" and born["stages_completed"]
        assert (await client.post("/api/consciousness/birth", {"master_name": "Bob"}))[1]["status"] == "already_awakened"
        _, board = await client.get("/api/consciousness-dashboard")
        assert board["identity"]["is_born"] is True and board["identity"]["master"] == "Ada"
        assert (await client.delete("/api/consciousness/birth", raw="{}"))[0] == 400
        assert (await client.request("DELETE", "/api/consciousness/birth", {"confirm": True}))[0] == 200

        _, saved = await client.put("/api/consciousness/settings", {"auto_skills": True})
        assert saved["settings"]["auto_skills"] is True
        assert (await client.put("/api/consciousness/settings", {"auto_skills": "yes"}))[0] == 400
        assert (await client.put("/api/consciousness/settings", {"unknown": 1}))[0] == 400

        _, made = await client.post("/api/consciousness/daily-summary/generate")
        _, listed = await client.get("/api/consciousness/daily-summary?limit=7")
        assert listed[0]["summary"] == made["summary"]
        assert (await client.get("/api/consciousness/wisdom?limit=x"))[0] == 400
        assert (await client.get("/api/consciousness/decisions?limit=5"))[0] == 200
        assert (await client.delete("/api/consciousness/decisions/999"))[0] == 404
