"""Memories: key/value entries, automatic memories, the two capacity-limited files."""

from helpers import new_session, signed_in_client

FILE_LIMITS = {"user": 1375, "memory": 2200}


async def test_key_value_memories_need_the_confirmation_header_to_delete(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        assert (await client.post("/api/memories", {"key": "a/b c", "value": "tea"}))[0] == 200
        assert (await client.post("/api/memories", {"key": "a/b c", "value": "coffee"}))[0] == 200
        _, listed = await client.get("/api/memories")
        assert listed["a/b c"] == "coffee"
        assert (await client.delete("/api/memories/a%2Fb%20c"))[0] == 400
        assert (await client.delete("/api/memories/a%2Fb%20c", headers={"X-Confirm-Action": "true"}))[0] == 200
        assert "a/b c" not in (await client.get("/api/memories"))[1]
        assert (await client.delete("/api/memories/a%2Fb%20c", headers={"X-Confirm-Action": "true"}))[0] == 404


async def test_files_hold_entries_within_their_capacity(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        status, answer = await client.post("/api/memories/file/user", {"content": " likes green tea "})
        assert status == 200 and answer["entries"][-1] == "likes green tea"
        index = len(answer["entries"]) - 1
        _, answer = await client.put(f"/api/memories/file/user/{index}", {"content": "likes oolong"})
        assert answer["entries"][index] == "likes oolong"

        _, capacity = await client.get("/api/memories/capacity")
        assert capacity["user"]["used"] == sum(map(len, answer["entries"]))
        assert capacity["user"]["limit"] == FILE_LIMITS["user"] and capacity["memory"]["limit"] == FILE_LIMITS["memory"]

        room = FILE_LIMITS["user"] - capacity["user"]["used"]
        assert (await client.post("/api/memories/file/user", {"content": "x" * (room + 1)}))[0] == 400
        assert (await client.post("/api/memories/file/other", {"content": "x"}))[0] == 404
        assert (await client.delete(f"/api/memories/file/user/{index + 5}"))[0] == 404
        _, answer = await client.delete(f"/api/memories/file/user/{index}")
        assert "likes oolong" not in answer["entries"]


async def test_automatic_memories_belong_to_their_user(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        db = backend_db(backend)
        try:
            user_id = db.execute("SELECT id FROM users WHERE username = 'admin'").fetchone()[0]
            mem_id = db.execute(
                "INSERT INTO auto_memories (user_id, content, created_at) VALUES (?, 'prefers metric', '')", (user_id,)
            ).lastrowid
            db.commit()
        finally:
            db.close()
        _, listed = await client.get("/api/auto-memories")
        assert listed["memories"][0]["content"] == "prefers metric"
        assert (await client.delete(f"/api/auto-memories/{mem_id}"))[0] == 200
        assert (await client.delete(f"/api/auto-memories/{mem_id}"))[0] == 404


def backend_db(backend):
    import sqlite3

    return sqlite3.connect(backend.app_dir / "data" / "devbackend.sqlite3")
