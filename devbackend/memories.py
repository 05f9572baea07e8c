"""Memories: key/value memories, automatic memories, and two capacity-limited files of entries
(`user`, what the assistant knows about the user; `memory`, its notes on the environment)."""

from aiohttp import web

from errors import ApiError, json_body, not_found, text_field
from store import now_iso

SCHEMA = """
CREATE TABLE IF NOT EXISTS memories (
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (user_id, key)
);
CREATE TABLE IF NOT EXISTS auto_memories (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    content TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS memory_file_entries (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    target TEXT NOT NULL,
    content TEXT NOT NULL
);
"""

# Characters each file may hold, counted over its entries.
FILE_LIMITS = {"user": 1375, "memory": 2200}
MAX_VALUE = 10_000


def _user(request):
    return request.app["auth"].current_user(request)


def _db(request):
    return request.app["store"].db


def _entries(db, user_id, target):
    rows = db.execute(
        "SELECT id, content FROM memory_file_entries WHERE user_id = ? AND target = ? ORDER BY id",
        (user_id, target),
    ).fetchall()
    return [(row["id"], row["content"]) for row in rows]


def _file_answer(db, user_id, target):
    entries = [content for _, content in _entries(db, user_id, target)]
    return {"target": target, "entries": entries, "used": sum(map(len, entries)), "limit": FILE_LIMITS[target]}


def _target(request):
    target = request.match_info["target"]
    if target not in FILE_LIMITS:
        raise not_found("RES_2001", "memory file")
    return target


def _check_room(db, user_id, target, added, replaced=0):
    used = sum(len(c) for _, c in _entries(db, user_id, target)) - replaced
    if used + added > FILE_LIMITS[target]:
        raise ApiError(400, "VAL_3003", "the memory file is full", used=used, limit=FILE_LIMITS[target])


def _entry_at(request, db, user_id, target):
    index = int(request.match_info["index"]) if len(request.match_info["index"]) < 9 else -1
    entries = _entries(db, user_id, target)
    if not 0 <= index < len(entries):
        raise not_found("RES_2001", "memory entry")
    return entries[index]


async def list_memories(request):
    rows = _db(request).execute(
        "SELECT key, value FROM memories WHERE user_id = ? ORDER BY updated_at DESC, key", (_user(request)["id"],)
    ).fetchall()
    return web.json_response({row["key"]: row["value"] for row in rows})


async def put_memory(request):
    user = _user(request)
    body = await json_body(request)
    key = text_field(body, "key", max_len=200).strip()
    value = text_field(body, "value", max_len=MAX_VALUE, allow_empty=True)
    _db(request).execute(
        "INSERT INTO memories (user_id, key, value, updated_at) VALUES (?, ?, ?, ?)"
        " ON CONFLICT (user_id, key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
        (user["id"], key, value, now_iso()),
    )
    return web.json_response({"success": True, "key": key})


async def delete_memory(request):
    user = _user(request)
    if request.headers.get("X-Confirm-Action") != "true":
        raise ApiError(400, "VAL_3001", "deleting a memory needs the X-Confirm-Action header")
    cur = _db(request).execute(
        "DELETE FROM memories WHERE user_id = ? AND key = ?", (user["id"], request.match_info["key"])
    )
    if not cur.rowcount:
        raise not_found("RES_2001", "memory")
    return web.json_response({"success": True})


async def capacity(request):
    user_id = _user(request)["id"]
    answer = {}
    for target, limit in FILE_LIMITS.items():
        used = sum(len(c) for _, c in _entries(_db(request), user_id, target))
        answer[target] = {"used": used, "limit": limit, "percent": round(100 * used / limit, 1)}
    return web.json_response(answer)


async def list_auto_memories(request):
    rows = _db(request).execute(
        "SELECT id, content, created_at FROM auto_memories WHERE user_id = ? ORDER BY id DESC",
        (_user(request)["id"],),
    ).fetchall()
    return web.json_response({"memories": [dict(row) for row in rows]})


async def delete_auto_memory(request):
    text = request.match_info["mem_id"]
    cur = _db(request).execute(
        "DELETE FROM auto_memories WHERE id = ? AND user_id = ?",
        (int(text) if len(text) < 19 else -1, _user(request)["id"]),
    )
    if not cur.rowcount:
        raise not_found("RES_2001", "automatic memory")
    return web.json_response({"success": True})


async def get_file(request):
    return web.json_response(_file_answer(_db(request), _user(request)["id"], _target(request)))


async def add_file_entry(request):
    user, target = _user(request), _target(request)
    content = text_field(await json_body(request), "content", max_len=FILE_LIMITS[target]).strip()
    db = _db(request)
    _check_room(db, user["id"], target, len(content))
    db.execute(
        "INSERT INTO memory_file_entries (user_id, target, content) VALUES (?, ?, ?)", (user["id"], target, content)
    )
    return web.json_response(_file_answer(db, user["id"], target))


async def edit_file_entry(request):
    user, target = _user(request), _target(request)
    content = text_field(await json_body(request), "content", max_len=FILE_LIMITS[target]).strip()
    db = _db(request)
    entry_id, old = _entry_at(request, db, user["id"], target)
    _check_room(db, user["id"], target, len(content), replaced=len(old))
    db.execute("UPDATE memory_file_entries SET content = ? WHERE id = ?", (content, entry_id))
    return web.json_response(_file_answer(db, user["id"], target))


async def delete_file_entry(request):
    user, target = _user(request), _target(request)
    db = _db(request)
    entry_id, _ = _entry_at(request, db, user["id"], target)
    db.execute("DELETE FROM memory_file_entries WHERE id = ?", (entry_id,))
    return web.json_response(_file_answer(db, user["id"], target))


def add_routes(app):
    app["store"].db.executescript(SCHEMA)
    r = app.router
    r.add_get("/api/memories", list_memories)
    r.add_post("/api/memories", put_memory)
    r.add_get("/api/memories/capacity", capacity)
    r.add_get("/api/memories/file/{target}", get_file)
    r.add_post("/api/memories/file/{target}", add_file_entry)
    r.add_put("/api/memories/file/{target}/{index:\\d+}", edit_file_entry)
    r.add_delete("/api/memories/file/{target}/{index:\\d+}", delete_file_entry)
    r.add_delete("/api/memories/{key}", delete_memory)
    r.add_get("/api/auto-memories", list_auto_memories)
    r.add_delete("/api/auto-memories/{mem_id:\\d+}", delete_auto_memory)
