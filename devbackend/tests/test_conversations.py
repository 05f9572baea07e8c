"""Conversations, folders, settings and the small read endpoints, persisted in SQLite."""

import pytest

from helpers import new_session, signed_in_client


async def test_conversation_lifecycle(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        status, first = await client.post("/api/conversations", {"title": "Quarterly plan"})
        assert status == 201 and isinstance(first["id"], int)
        _, second = await client.post("/api/conversations", {"title": "Holiday ideas"})

        _, listed = await client.get("/api/conversations")
        ids = [c["id"] for c in listed]
        assert ids.index(second["id"]) < ids.index(first["id"]), "newest first"
        assert {"id", "title", "pinned", "updated_at", "folder_id"} <= set(listed[0])

        assert (await client.post(f"/api/conversations/{first['id']}/pin", {"pinned": True}))[0] == 200
        _, listed = await client.get("/api/conversations")
        assert listed[0]["id"] == first["id"] and listed[0]["pinned"] is True, "pinned come first"

        assert (await client.put(f"/api/conversations/{first['id']}/title", {"title": "Q3 plan"}))[0] == 200
        _, found = await client.get("/api/conversations?search=q3&limit=200")
        assert [c["id"] for c in found] == [first["id"]]
        _, found = await client.get("/api/conversations?search=%25")
        assert found == [], "LIKE wildcards in the search text are literal"

        _, folder = await client.post("/api/folders", {"name": "Work"})
        assert folder["icon"] == "📁"
        assert (await client.put(f"/api/conversations/{first['id']}/folder", {"folder_id": folder["id"]}))[0] == 200
        _, listed = await client.get("/api/conversations")
        assert next(c for c in listed if c["id"] == first["id"])["folder_id"] == folder["id"]
        assert (await client.put(f"/api/conversations/{first['id']}/folder", {"folder_id": None}))[0] == 200
        _, folders = await client.get("/api/folders")
        assert folder in folders

        assert (await client.post(f"/api/conversations/{second['id']}/share"))[0] == 200
        _, shared = await client.get("/api/conversations/shared")
        assert second["id"] in [c["id"] for c in shared]

        assert (await client.delete(f"/api/conversations/{second['id']}"))[0] == 200
        status, body = await client.get(f"/api/conversations/{second['id']}/messages")
        assert (status, body["error"]) == (404, "CHAT_6001")


@pytest.mark.parametrize(
    "method, path, body, status, code",
    [
        ("PUT", "/api/conversations/{id}/title", {"title": 7}, 400, "VAL_3002"),
        ("PUT", "/api/conversations/{id}/title", {"title": "x" * 201}, 400, "VAL_3003"),
        ("PUT", "/api/conversations/{id}/title", {}, 400, "VAL_3001"),
        ("POST", "/api/conversations/{id}/pin", {"pinned": "yes"}, 400, "VAL_3002"),
        ("PUT", "/api/conversations/{id}/folder", {"folder_id": 999999}, 404, "RES_2001"),
        ("PUT", "/api/conversations/{id}/folder", {"folder_id": True}, 400, "VAL_3002"),
        ("GET", "/api/conversations/999999/messages", None, 404, "CHAT_6001"),
        ("GET", "/api/conversations/99999999999999999999999/messages", None, 404, "RES_2001"),
        ("GET", "/api/conversations/" + "9" * 5000 + "/messages", None, 404, "RES_2001"),
        ("PUT", "/api/conversations/{id}/folder", {"folder_id": "9" * 5000}, 400, "VAL_3002"),
        ("DELETE", "/api/conversations/999999", None, 404, "CHAT_6001"),
        ("GET", "/api/conversations?limit=abc", None, 400, "VAL_3002"),
        ("POST", "/api/chat/rate", {"conversation_id": "{id}", "message_index": 0, "rating": 5}, 400, "VAL_3002"),
        ("POST", "/api/chat/rate", {"conversation_id": "{id}", "message_index": 9, "rating": 2}, 404, "RES_2001"),
        ("PUT", "/api/persona/settings", {"thinking_intensity": 9}, 400, "VAL_3002"),
        ("PUT", "/api/persona/settings", {"thinking_mode": "sleepy"}, 400, "VAL_3002"),
        ("GET", "/api/no/such/endpoint", None, 404, "RES_2001"),
        ("POST", "/api/no/such/endpoint", {}, 404, "RES_2001"),
        ("GET", "/api/ws", None, 400, "VAL_3002"),
    ],
)
async def test_bad_requests_answer_the_error_body(backend, method, path, body, status, code):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        _, conv = await client.post("/api/conversations", {"title": "target"})
        path = path.replace("{id}", str(conv["id"]))
        if body and body.get("conversation_id") == "{id}":
            body = {**body, "conversation_id": conv["id"]}
        got_status, answer = await client.request(method, path, body)
        assert got_status == status
        assert answer["error"] == code and answer["message"]


@pytest.mark.parametrize("raw", ["{nope", "[" * 100_000 + "]" * 100_000, "\udcff".encode("utf-8", "surrogatepass")])
async def test_unreadable_bodies_are_format_errors(backend, raw):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        status, body = await client.request("POST", "/api/conversations", raw=raw)
        assert (status, body["error"]) == (400, "VAL_3002")


async def test_persona_settings_round_trip(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        _, defaults = await client.get("/api/persona/settings")
        assert defaults["thinking_mode"] == "balanced" and defaults["thinking_intensity"] == 3
        assert defaults["context_limit"] == 10 and defaults["persona_interactions"] == {}
        status, saved = await client.put("/api/persona/settings", {"thinking_mode": "deep", "thinking_intensity": 5})
        assert status == 200 and saved["thinking_mode"] == "deep"
        _, again = await client.get("/api/persona/settings")
        assert (again["thinking_mode"], again["thinking_intensity"], again["show_persona"]) == ("deep", 5, True)


async def test_branding_models_and_providers(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        _, branding = await client.get("/api/branding")
        assert branding["product_name"] == "Zorvi" and branding["company_name"] == "Tavorin, LLC"
        _, models = await client.get("/api/models")
        assert models and all({"name", "model", "display_name"} <= set(m) for m in models)
        _, providers = await client.get("/api/models/providers")
        assert providers == []
        _, sso = await client.get("/api/sso/providers")
        assert sso == {"providers": []}
