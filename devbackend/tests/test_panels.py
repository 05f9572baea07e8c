"""The small read endpoints behind the application's side panel and footer: plug-ins, usage by day,
legal texts."""

from datetime import datetime

from helpers import new_session, signed_in_client


async def test_plugins_list_with_their_enabled_flag(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        _, plugins = await client.get("/api/plugins")
        assert {p["name"]: p["enabled"] for p in plugins}["weather"] is False
        assert all({"name", "display_name", "version", "description"} <= set(p) for p in plugins)


def local_today():
    return datetime.now().astimezone().date().isoformat()


async def test_usage_counts_todays_assistant_messages(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        _, conv = await client.post("/api/conversations", {"title": "usage"})
        # Both reads must fall on one local day; should midnight pass between them, measure again.
        for _ in range(2):
            first = local_today()
            _, before = await client.get("/api/analytics/usage?days=1")
            today = local_today()
            assert [d["date"] for d in before["by_day"]] in ([first], [today])
            db = __import__("sqlite3").connect(backend.app_dir / "data" / "devbackend.sqlite3")
            try:
                db.execute(
                    "INSERT INTO messages (conversation_id, role, content, model, tokens, cost_usd, created_at)"
                    " VALUES (?, 'assistant', 'x', 'm1', 120, 0.5, ?)",
                    (conv["id"], datetime.now().astimezone().isoformat()),
                )
                db.commit()
            finally:
                db.close()
            _, after = await client.get("/api/analytics/usage?days=1")
            if after["by_day"][0]["date"] == before["by_day"][0]["date"]:
                break
        assert after["by_day"][0]["tokens"] - before["by_day"][0]["tokens"] == 120
        assert after["total_requests"] - before["total_requests"] == 1
        assert any(m["model"] == "m1" for m in after["by_model"])
        for bad in ("0", "abc", "400"):
            assert (await client.get(f"/api/analytics/usage?days={bad}"))[0] == 400


async def test_legal_texts(backend):
    async with new_session() as session:
        for kind in ("privacy", "terms"):
            async with session.get(f"{backend.base}/api/legal/{kind}") as resp:
                doc = await resp.json()
            assert {"title", "company", "effective_date", "last_updated"} <= set(doc)
            assert all({"heading", "content"} == set(s) for s in doc["sections"]) and doc["sections"]
        async with session.get(f"{backend.base}/api/legal/cookies") as resp:
            assert resp.status == 404
