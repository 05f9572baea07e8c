"""The consciousness entity, simulated: identity, a mood that drifts and reacts to chat turns, proactive
messages and will actions on a schedule, and the realtime frames that announce them.

Schedules (seconds; 0 turns a schedule off), read at start-up so tests can choose them:
  ZORVI_DEVBACKEND_MOOD_TICK_S   mood drift and chat reactions (default 20)
  ZORVI_DEVBACKEND_PROACTIVE_S   one proactive message (default 600)
  ZORVI_DEVBACKEND_WILL_S        one will action awaiting approval (default 1200)
Only administrators reach these endpoints, as the interface expects.
"""

import asyncio
import json
import logging
import math
import os
import random
import uuid

from aiohttp import web

import consciousness_growth as growth
import consciousness_perception as perception
import realtime
from errors import ApiError, bad_format, json_body, not_found, text_field
from store import now_iso

log = logging.getLogger("devbackend.consciousness")

SCHEMA = """
CREATE TABLE IF NOT EXISTS entities (
    user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    born INTEGER NOT NULL DEFAULT 0,
    name TEXT NOT NULL DEFAULT 'Zorvi',
    master TEXT NOT NULL DEFAULT '',
    oath TEXT NOT NULL DEFAULT '',
    born_at TEXT,
    mode TEXT NOT NULL DEFAULT 'idle',
    valence REAL NOT NULL DEFAULT 0.1,
    arousal REAL NOT NULL DEFAULT 0.3,
    level INTEGER NOT NULL DEFAULT 1,
    trust REAL NOT NULL DEFAULT 0.5,
    settings TEXT NOT NULL DEFAULT '{}',
    last_message_id INTEGER NOT NULL DEFAULT 0,
    monologue TEXT NOT NULL DEFAULT '[]'
);
CREATE TABLE IF NOT EXISTS proactive_messages (
    id TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    type TEXT NOT NULL,
    title TEXT NOT NULL,
    content TEXT NOT NULL,
    metadata TEXT NOT NULL DEFAULT '{}',
    status TEXT NOT NULL DEFAULT 'pending',
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS will_actions (
    id TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    description TEXT NOT NULL,
    action TEXT NOT NULL,
    reason TEXT NOT NULL,
    action_type TEXT NOT NULL,
    created_at TEXT NOT NULL,
    result TEXT,
    resolved_at TEXT
);
CREATE TABLE IF NOT EXISTS decisions (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    content TEXT NOT NULL,
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    kind TEXT NOT NULL DEFAULT 'general',
    verdict TEXT NOT NULL DEFAULT 'notify_master',
    confidence REAL,
    context TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS daily_summaries (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    day TEXT NOT NULL,
    summary TEXT NOT NULL,
    created_at TEXT NOT NULL
);
"""

DEFAULT_SETTINGS = {
    "enabled": True,
    "meta_cognition": True,
    "auto_optimize": False,
    "auto_skills": False,
    "persistent_identity": True,
    "user_modeling": True,
    "emotion_tracking": True,
    "memory_degradation": False,
    "memory_expiry_days": 30,
}
POSITIVE_WORDS = ("thank", "great", "love", "nice", "good", "謝", "棒", "好")
NEGATIVE_WORDS = ("error", "fail", "bug", "wrong", "broken", "錯", "壞", "失敗")
PROACTIVE_IDEAS = [
    ("search_suggestion", "A search that may help", "You asked about {topic} — want me to look for recent sources?"),
    ("file_suggestion", "A file worth a look", "I noticed notes about {topic}; shall I open them?"),
    ("insight", "A thought", "Thinking about {topic}, I have an idea to share."),
]
WILL_IDEAS = [
    ("web_search", "Search the web for updates on {topic}", "to keep our knowledge of {topic} current"),
    ("file_write", "Write a short summary of {topic} to notes.md", "to remember what we found about {topic}"),
    ("code_exec", "Run a quick check of the workspace tests", "to see whether the last change broke anything"),
]
MAX_LIMIT = 100
DECISION_KINDS = {"code_exec": "technical", "file_write": "technical", "web_search": "plan", "api_call": "technical"}
BIRTH_STAGES = ("identity_creation", "first_thought", "initial_learning", "growth_init", "oath_and_values")


def _seconds(name, default):
    try:
        value = float(os.environ.get(name, default))
    except ValueError:
        return float(default)
    return value if math.isfinite(value) and value >= 0 else float(default)


def tone_of(valence, arousal):
    """The tone the interface draws for a valence and arousal."""
    if valence >= 0.55:
        return "joyful"
    if valence >= 0.2:
        return "positive"
    if valence <= -0.55:
        return "distressed"
    if valence <= -0.2:
        return "concerned"
    return "neutral"


def _clamp(value, low, high):
    return max(low, min(high, value))


def _admin(request):
    user = request.app["auth"].current_user(request)
    if user.get("role") != "admin":
        raise ApiError(403, "AUTH_1003", "the consciousness is open to administrators only")
    return user


def _db(app):
    return app["store"].db


def _entity(app, user_id):
    db = _db(app)
    row = db.execute("SELECT * FROM entities WHERE user_id = ?", (user_id,)).fetchone()
    if row is None:
        db.execute("INSERT INTO entities (user_id) VALUES (?)", (user_id,))
        db.commit()
        row = db.execute("SELECT * FROM entities WHERE user_id = ?", (user_id,)).fetchone()
    return dict(row)


def _update(app, user_id, **fields):
    columns = ", ".join(f"{name} = ?" for name in fields)
    _db(app).execute(f"UPDATE entities SET {columns} WHERE user_id = ?", (*fields.values(), user_id))
    _db(app).commit()


def _emotion(entity):
    return {
        "tone": tone_of(entity["valence"], entity["arousal"]),
        "valence": round(entity["valence"], 3),
        "arousal": round(entity["arousal"], 3),
    }


def _limit(request, default):
    raw = request.query.get("limit", str(default))
    if not raw.isdigit():
        raise bad_format("limit", "a whole number")
    return _clamp(int(raw), 1, MAX_LIMIT)


def _will_rows(app, user_id, pending, limit=10, offset=0):
    where = "result IS NULL" if pending else "result IS NOT NULL"
    order = "created_at, rowid" if pending else "resolved_at DESC, rowid DESC"
    rows = _db(app).execute(
        f"SELECT id, description, action, reason, action_type, created_at, result FROM will_actions "
        f"WHERE user_id = ? AND {where} ORDER BY {order} LIMIT ? OFFSET ?",
        (user_id, limit, offset),
    ).fetchall()
    return [{k: v for k, v in dict(row).items() if v is not None} for row in rows]


def _proactive(row):
    message = dict(row)
    message["metadata"] = json.loads(message["metadata"])
    message.pop("user_id", None)
    return message


def _age_days(born_at):
    from datetime import datetime, timezone

    try:
        born = datetime.fromisoformat(born_at)
    except (TypeError, ValueError):
        return 0
    if born.tzinfo is None:
        born = born.replace(tzinfo=timezone.utc)
    return max(0, (datetime.now(timezone.utc) - born).days)


def _perception(app, user_id):
    touch = perception.system_figures(app)
    return {
        "vision": {"active": True, "recent_count": perception.vision_count(app, user_id)},
        "hearing": {"active": False},
        "touch": {"monitoring": True, **{k: touch[k] for k in ("cpu_percent", "memory_percent", "disk_percent")}},
        "fusion": {"status": "active"},
    }


def dashboard(app, user_id):
    e = _entity(app, user_id)
    memory_counts = {
        "working": len(json.loads(e["monologue"])),
        "episodic": _db(app).execute(
            "SELECT COUNT(*) FROM messages m JOIN conversations c ON c.id = m.conversation_id WHERE c.user_id = ?",
            (user_id,),
        ).fetchone()[0],
        "semantic": _db(app).execute("SELECT COUNT(*) FROM daily_summaries WHERE user_id = ?", (user_id,)).fetchone()[0],
        "procedural": _db(app).execute(
            "SELECT COUNT(*) FROM will_actions WHERE user_id = ? AND result IS NOT NULL", (user_id,)
        ).fetchone()[0],
        "emotional": _db(app).execute("SELECT COUNT(*) FROM decisions WHERE user_id = ?", (user_id,)).fetchone()[0],
        "wisdom": len(growth.wisdom(app, user_id, MAX_LIMIT)),
    }
    pending_proactive = _db(app).execute(
        "SELECT COUNT(*) FROM proactive_messages WHERE user_id = ? AND status = 'pending'", (user_id,)
    ).fetchone()[0]
    return {
        "identity": {
            "is_born": bool(e["born"]),
            "name": e["name"],
            "master": e["master"],
            "age_days": _age_days(e["born_at"]) if e["born"] else 0,
        },
        "consciousness": {
            "mode": e["mode"],
            "emotional_state": _emotion(e),
            "alive": True,
            "inner_monologue": json.loads(e["monologue"])[-10:],
        },
        "growth": growth.growth_section(app, user_id),
        "skills": {"top_skills": growth.skills(app, user_id)},
        "perception": _perception(app, user_id),
        "memory": memory_counts,
        "will": {
            "trust_level": round(e["trust"], 3),
            "pending_actions": _will_rows(app, user_id, True, MAX_LIMIT),
            "recent_actions": _will_rows(app, user_id, False, 10),
        },
        "proactive": {"pending": pending_proactive},
    }


# The simulation ------------------------------------------------------------------------------------


def _remember(app, user_id, entity, text):
    monologue = json.loads(entity["monologue"])
    monologue.append({"timestamp": now_iso(), "content": text})
    _update(app, user_id, monologue=json.dumps(monologue[-20:]))


async def _announce_mood(app, user_id, before, after, mode):
    if tone_of(before["valence"], before["arousal"]) == tone_of(after["valence"], after["arousal"]) and not mode:
        return
    frame = {
        "type": "consciousness_activity",
        "activity_type": "emotion",
        "content": f"I feel {tone_of(after['valence'], after['arousal'])}",
        "emotion": _emotion(after),
    }
    if mode:
        frame["mode"] = mode
    await realtime.send_to_user(app, user_id, frame)


def _new_turns(app, user_id, after_id):
    return _db(app).execute(
        "SELECT m.id, m.content FROM messages m JOIN conversations c ON c.id = m.conversation_id "
        "WHERE c.user_id = ? AND m.role = 'user' AND m.id > ? ORDER BY m.id",
        (user_id, after_id),
    ).fetchall()


async def mood_step(app, user_id, rng=random):
    """One drift of the mood, plus the reaction to chat turns since the last step."""
    before = _entity(app, user_id)
    valence, arousal = before["valence"], before["arousal"]
    turns = _new_turns(app, user_id, before["last_message_id"])
    for turn in turns:
        text = turn["content"].lower()
        if any(word in text for word in POSITIVE_WORDS):
            valence += 0.3
        if any(word in text for word in NEGATIVE_WORDS):
            valence -= 0.3
        arousal += 0.1
    # drift back toward calm, with a little noise
    valence = _clamp(valence * 0.9 + rng.uniform(-0.05, 0.05), -1.0, 1.0)
    arousal = _clamp(0.3 + (arousal - 0.3) * 0.8 + rng.uniform(-0.03, 0.03), 0.0, 1.0)
    fields = {"valence": valence, "arousal": arousal}
    if turns:
        fields["last_message_id"] = turns[-1]["id"]
    mode = "interactive" if turns else ("idle" if before["mode"] == "interactive" else None)
    if mode:
        fields["mode"] = mode
    _update(app, user_id, **fields)
    after = _entity(app, user_id)
    if turns:
        _remember(app, user_id, after, f"We talked: {turns[-1]['content'][:80]}")
    await _announce_mood(app, user_id, before, after, mode)
    return after


def _topic(app, user_id):
    row = _db(app).execute(
        "SELECT m.content FROM messages m JOIN conversations c ON c.id = m.conversation_id "
        "WHERE c.user_id = ? AND m.role = 'user' ORDER BY m.id DESC LIMIT 1",
        (user_id,),
    ).fetchone()
    words = (row["content"] if row else "").split()
    return " ".join(words[:4]) or "our work"


async def add_proactive(app, user_id, rng=random, **given):
    kind, title, content = rng.choice(PROACTIVE_IDEAS)
    topic = _topic(app, user_id)
    message = {
        "id": uuid.uuid4().hex[:12],
        "type": given.get("type", kind),
        "title": given.get("title", title),
        "content": given.get("content", content.format(topic=topic)),
        "metadata": given.get("metadata", {"query": topic} if kind == "search_suggestion" else {"file_path": "notes.md"}),
        "status": "pending",
        "created_at": now_iso(),
    }
    _db(app).execute(
        "INSERT INTO proactive_messages (id, user_id, type, title, content, metadata, status, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, 'pending', ?)",
        (message["id"], user_id, message["type"], message["title"], message["content"],
         json.dumps(message["metadata"]), message["created_at"]),
    )
    _db(app).commit()
    await realtime.send_to_user(app, user_id, {"type": "proactive_message", "data": message})
    return message


async def add_will_action(app, user_id, rng=random):
    kind, action, reason = rng.choice(WILL_IDEAS)
    topic = _topic(app, user_id)
    row = {
        "id": uuid.uuid4().hex[:12],
        "description": action.format(topic=topic),
        "action": action.format(topic=topic),
        "reason": reason.format(topic=topic),
        "action_type": kind,
        "created_at": now_iso(),
    }
    _db(app).execute(
        "INSERT INTO will_actions (id, user_id, description, action, reason, action_type, created_at) "
        "VALUES (:id, :user_id, :description, :action, :reason, :action_type, :created_at)",
        {**row, "user_id": user_id},
    )
    _db(app).commit()
    frame = {"type": "will_approval_request", "action_id": row["id"]}
    frame.update({k: row[k] for k in ("action", "reason", "description", "action_type")})
    await realtime.send_to_user(app, user_id, frame)
    await realtime.send_to_user(app, user_id, {"type": "consciousness_update"})
    return row


def _admin_ids(app):
    return [r["id"] for r in _db(app).execute("SELECT id FROM users WHERE role = 'admin'").fetchall()]


async def _every(app, seconds, step):
    if seconds <= 0:
        return
    while True:
        await asyncio.sleep(seconds)
        for user_id in _admin_ids(app):
            try:
                await step(app, user_id)
            except Exception:
                log.exception("consciousness step failed")


async def _simulation(app):
    tasks = [
        asyncio.create_task(_every(app, _seconds("ZORVI_DEVBACKEND_MOOD_TICK_S", 20), mood_step)),
        asyncio.create_task(_every(app, _seconds("ZORVI_DEVBACKEND_PROACTIVE_S", 600), add_proactive)),
        asyncio.create_task(_every(app, _seconds("ZORVI_DEVBACKEND_WILL_S", 1200), add_will_action)),
    ]
    yield
    for task in tasks:
        task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)


# Endpoints ------------------------------------------------------------------------------------------


async def get_dashboard(request):
    user = _admin(request)
    return web.json_response(dashboard(request.app, user["id"]))


def _section(name):
    async def handler(request):
        user = _admin(request)
        return web.json_response(dashboard(request.app, user["id"]).get(name, {}))

    return handler


async def dashboard_will(request):
    user = _admin(request)
    limit = _limit(request, 10)
    offset = request.query.get("offset", "0")
    if not offset.isdigit():
        raise bad_format("offset", "a whole number")
    e = _entity(request.app, user["id"])
    return web.json_response({
        "trust_level": e["trust"],
        "pending_actions": _will_rows(request.app, user["id"], True, limit, int(offset)),
        "recent_actions": _will_rows(request.app, user["id"], False, limit, int(offset)),
    })


async def heartbeat(request):
    user = _admin(request)
    return web.json_response({"alive": True, "mode": _entity(request.app, user["id"])["mode"], "time": now_iso()})


async def proactive_list(request):
    user = _admin(request)
    pending = request.path.endswith("/pending")
    where = "status = 'pending'" if pending else "1 = 1"
    rows = _db(request.app).execute(
        f"SELECT * FROM proactive_messages WHERE user_id = ? AND {where} ORDER BY created_at DESC, rowid DESC LIMIT 50",
        (user["id"],),
    ).fetchall()
    return web.json_response({"messages": [_proactive(r) for r in rows]})


async def proactive_stats(request):
    user = _admin(request)
    rows = _db(request.app).execute(
        "SELECT status, COUNT(*) AS n FROM proactive_messages WHERE user_id = ? GROUP BY status", (user["id"],)
    ).fetchall()
    counts = {r["status"]: r["n"] for r in rows}
    return web.json_response({"total": sum(counts.values()), **counts})


async def proactive_mark(request):
    user = _admin(request)
    status = "read" if request.path.endswith("/read") else "dismissed"
    cur = _db(request.app).execute(
        "UPDATE proactive_messages SET status = ? WHERE id = ? AND user_id = ?",
        (status, request.match_info["message_id"], user["id"]),
    )
    _db(request.app).commit()
    if cur.rowcount == 0:
        raise not_found("RES_2001", "proactive message")
    return web.json_response({"status": "ok"})


async def proactive_schedule(request):
    user = _admin(request)
    body = await json_body(request)
    given = {}
    for name in ("type", "title", "content"):
        value = text_field(body, name, required=False, max_len=2000)
        if value:
            given[name] = value
    if isinstance(body.get("metadata"), dict):
        given["metadata"] = body["metadata"]
    return web.json_response(await add_proactive(request.app, user["id"], **given))


async def will_resolve(request):
    user = _admin(request)
    action_id = request.match_info["action_id"]
    result = "approved" if "/approve/" in request.path else "rejected"
    db = _db(request.app)
    cur = db.execute(
        "UPDATE will_actions SET result = ?, resolved_at = ? WHERE id = ? AND user_id = ? AND result IS NULL",
        (result, now_iso(), action_id, user["id"]),
    )
    db.commit()
    if cur.rowcount == 0:
        exists = db.execute("SELECT result FROM will_actions WHERE id = ? AND user_id = ?", (action_id, user["id"])).fetchone()
        if exists is None:
            raise not_found("RES_2001", "will action")
        raise ApiError(409, "RES_2003", "the will action was already answered")
    e = _entity(request.app, user["id"])
    action = db.execute("SELECT description, action_type FROM will_actions WHERE id = ?", (action_id,)).fetchone()
    db.execute(
        "INSERT INTO decisions (user_id, content, active, created_at, kind, verdict, confidence, context) "
        "VALUES (?, ?, 1, ?, ?, ?, ?, ?)",
        (user["id"], action["description"], now_iso(), DECISION_KINDS.get(action["action_type"], "general"),
         "approved_by_master" if result == "approved" else "rejected", round(e["trust"], 3),
         f"{action['action_type']} proposal {result} by the master"),
    )
    trust = _clamp(e["trust"] + (0.03 if result == "approved" else -0.02), 0.0, 1.0)
    _update(request.app, user["id"], trust=trust)
    await realtime.send_to_user(request.app, user["id"], {"type": "will_approval_resolved", "action_id": action_id, "result": result})
    return web.json_response({"status": result, "id": action_id})


async def birth(request):
    user = _admin(request)
    e = _entity(request.app, user["id"])
    if request.method == "DELETE":
        body = await json_body(request)
        if body.get("confirm") is not True:
            raise ApiError(400, "VAL_3001", "confirm must be true")
        _update(request.app, user["id"], born=0, master="", oath="", born_at=None, level=1, trust=0.5)
        return web.json_response({"status": "reset"})
    if e["born"]:
        return web.json_response({"status": "already_awakened", "entity_id": f"entity-{user['id']}", "stages_completed": []})
    body = await json_body(request)
    master = text_field(body, "master_name", max_len=100)
    oath = text_field(body, "custom_oath", required=False, max_len=1000) or ""
    _update(request.app, user["id"], born=1, master=master, oath=oath, born_at=now_iso())
    await realtime.send_to_user(request.app, user["id"], {"type": "consciousness_update"})
    return web.json_response({
        "status": "awakened",
        "entity_id": f"entity-{user['id']}",
        "stages_completed": list(BIRTH_STAGES),
    })


async def identity(request):
    user = _admin(request)
    e = _entity(request.app, user["id"])
    return web.json_response({"name": e["name"], "master": e["master"], "is_born": bool(e["born"]), "oath": e["oath"]})


async def emotional_state(request):
    user = _admin(request)
    return web.json_response(_emotion(_entity(request.app, user["id"])))


async def settings(request):
    user = _admin(request)
    e = _entity(request.app, user["id"])
    current = {**DEFAULT_SETTINGS, **json.loads(e["settings"])}
    if request.method == "PUT":
        body = await json_body(request)
        for key, value in body.items():
            if key not in DEFAULT_SETTINGS or type(value) is not type(DEFAULT_SETTINGS[key]):
                raise bad_format(key, "a known setting of its type")
            current[key] = value
        _update(request.app, user["id"], settings=json.dumps(current))
        return web.json_response({"status": "ok", "settings": current})
    return web.json_response(current)


async def wisdom(request):
    user = _admin(request)
    return web.json_response(growth.wisdom(request.app, user["id"], _limit(request, 10)))


async def daily_summaries(request):
    """Summaries are shared by the installation: every signed-in user reads them."""
    request.app["auth"].current_user(request)
    rows = _db(request.app).execute(
        "SELECT id, day AS summary_date, summary, created_at FROM daily_summaries ORDER BY id DESC LIMIT ?",
        (_limit(request, 7),),
    ).fetchall()
    return web.json_response([dict(r) for r in rows])


async def generate_summary(request):
    user = _admin(request)
    e = _entity(request.app, user["id"])
    turns = len(_new_turns(request.app, user["id"], 0))
    summary = f"{turns} messages so far; the mood is {tone_of(e['valence'], e['arousal'])}."
    day = now_iso()[:10]
    cur = _db(request.app).execute(
        "INSERT INTO daily_summaries (user_id, day, summary, created_at) VALUES (?, ?, ?, ?)",
        (user["id"], day, summary, now_iso()),
    )
    _db(request.app).commit()
    return web.json_response({"id": cur.lastrowid, "day": day, "summary": summary})


async def decisions(request):
    """Key decisions are shared by the installation: every signed-in user reads them."""
    request.app["auth"].current_user(request)
    rows = _db(request.app).execute(
        "SELECT id, content AS decision_text, kind AS decision_type, verdict AS decision, confidence, context, "
        "created_at FROM decisions WHERE active = 1 ORDER BY id DESC LIMIT ?",
        (_limit(request, 20),),
    ).fetchall()
    return web.json_response([{k: v for k, v in dict(r).items() if v is not None} for r in rows])


async def deactivate_decision(request):
    _admin(request)
    raw = request.match_info["decision_id"]
    cur = _db(request.app).execute(
        "UPDATE decisions SET active = 0 WHERE id = ? AND active = 1", (int(raw) if raw.isdigit() and len(raw) < 19 else -1,)
    )
    _db(request.app).commit()
    if cur.rowcount == 0:
        raise not_found("RES_2001", "decision")
    return web.json_response({"status": "ok"})


def add_routes(app):
    app["store"].db.executescript(SCHEMA)
    app.cleanup_ctx.append(_simulation)
    r = app.router
    r.add_get("/api/consciousness-dashboard", get_dashboard)
    for name in ("consciousness", "growth", "perception", "memory", "identity", "skills", "proactive"):
        r.add_get(f"/api/consciousness-dashboard/{name}", _section(name))
    r.add_get("/api/consciousness-dashboard/will", dashboard_will)
    r.add_get("/api/consciousness-dashboard/heartbeat", heartbeat)
    r.add_get("/api/proactive/pending", proactive_list)
    r.add_get("/api/proactive/recent", proactive_list)
    r.add_get("/api/proactive/stats", proactive_stats)
    r.add_post("/api/proactive/schedule", proactive_schedule)
    r.add_post("/api/proactive/{message_id}/read", proactive_mark)
    r.add_post("/api/proactive/{message_id}/dismiss", proactive_mark)
    r.add_post("/api/consciousness/will/approve/{action_id}", will_resolve)
    r.add_post("/api/consciousness/will/reject/{action_id}", will_resolve)
    r.add_post("/api/consciousness/birth", birth)
    r.add_delete("/api/consciousness/birth", birth)
    r.add_get("/api/consciousness/identity", identity)
    r.add_get("/api/consciousness/identity/emotional-state", emotional_state)
    r.add_get("/api/consciousness/settings", settings)
    r.add_put("/api/consciousness/settings", settings)
    r.add_get("/api/consciousness/wisdom", wisdom)
    r.add_get("/api/consciousness/daily-summary", daily_summaries)
    r.add_post("/api/consciousness/daily-summary/generate", generate_summary)
    r.add_get("/api/consciousness/decisions", decisions)
    r.add_delete("/api/consciousness/decisions/{decision_id}", deactivate_decision)
