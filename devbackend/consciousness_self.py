"""The entity's view of itself: profile, state, capabilities and emotions derived from its stored mood,
trust and growth; reflections it writes on request (kept, listed, deleted); its evolution report and log.

Self-awareness is shown to administrators only; the routes refuse other users.
"""

import json
import uuid

from aiohttp import web

import consciousness_growth as growth
from errors import ApiError, json_body, not_found
from store import now_iso

SCHEMA = """
CREATE TABLE IF NOT EXISTS self_reflections (
    id TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    reflection_type TEXT NOT NULL,
    what_happened TEXT NOT NULL,
    why TEXT NOT NULL,
    action_taken TEXT NOT NULL,
    created_at TEXT NOT NULL
);
"""

DEPTHS = ("shallow", "normal", "deep")


def _db(app):
    return app["store"].db


def _admin(request):
    user = request.app["auth"].current_user(request)
    if user.get("role") != "admin":
        raise ApiError(403, "AUTH_1003", "self-awareness is open to administrators only")
    return user


def _entity(app, user_id):
    row = _db(app).execute("SELECT * FROM entities WHERE user_id = ?", (user_id,)).fetchone()
    return dict(row) if row else {"mode": "idle", "valence": 0.1, "arousal": 0.3, "trust": 0.5, "monologue": "[]"}


def _awareness(app, user_id):
    e = _entity(app, user_id)
    monologue = len(json.loads(e["monologue"]))
    reflections = _db(app).execute("SELECT COUNT(*) FROM self_reflections WHERE user_id = ?", (user_id,)).fetchone()[0]
    return round(min(1.0, 0.2 + monologue / 40 + reflections / 20), 3)


def emotions(app, user_id):
    e = _entity(app, user_id)
    return {
        "confidence": round(e["trust"], 3),
        "curiosity": round(min(1.0, e["arousal"] + 0.2), 3),
        "caution": round(max(0.0, 0.5 - e["valence"] / 2), 3),
        "engagement": round(e["arousal"], 3),
        "valence": round(e["valence"], 3),
        "arousal": round(e["arousal"], 3),
    }


async def profile(request):
    user = _admin(request)
    feelings = emotions(request.app, user["id"])
    return web.json_response({
        "id": f"entity-{user['id']}",
        "awareness_level": _awareness(request.app, user["id"]),
        "emotional_depth": round((abs(feelings["valence"]) + feelings["arousal"]) / 2, 3),
    })


async def state(request):
    user = _admin(request)
    return web.json_response({"awareness": _awareness(request.app, user["id"]), "mode": _entity(request.app, user["id"])["mode"]})


async def capabilities(request):
    user = _admin(request)
    records = growth.dimensions(request.app, user["id"])
    out = {name: round((r["level"] + r["progress"]) / growth.MAX_LEVEL, 3) for name, r in records.items()}
    return web.json_response({"status": "ok", **out})


async def get_emotions(request):
    user = _admin(request)
    return web.json_response({"status": "ok", "state": emotions(request.app, user["id"]), "timestamp": now_iso()})


async def evolution_report(request):
    user = _admin(request)
    p = growth.profile(request.app, user["id"])
    weakest = sorted(p["dimensions"].values(), key=lambda r: r["level"] + r["progress"])[:2]
    return web.json_response({
        "stage": p["stage"],
        "progress": round(p["overall_level"] / growth.MAX_LEVEL, 3),
        "improvements": [{"name": r["dimension"], "description": growth.ADVICE[r["dimension"]]} for r in weakest],
    })


async def evolution_log(request):
    user = _admin(request)
    growth.dimensions(request.app, user["id"])
    rows = _db(request.app).execute(
        "SELECT id, dimension, event_type, evidence, level, created_at FROM evolution_history WHERE user_id = ? "
        "ORDER BY id DESC LIMIT 50",
        (user["id"],),
    ).fetchall()
    return web.json_response({"evolutions": [
        {"id": r["id"], "evolution_type": f"{r['dimension']} {r['event_type']}", "description": r["evidence"],
         "impact_score": r["level"] / growth.MAX_LEVEL, "created_at": r["created_at"]}
        for r in rows
    ]})


async def reflections(request):
    user = _admin(request)
    rows = _db(request.app).execute(
        "SELECT id, reflection_type, what_happened, why, action_taken, created_at FROM self_reflections "
        "WHERE user_id = ? ORDER BY created_at DESC, rowid DESC",
        (user["id"],),
    ).fetchall()
    return web.json_response({"reflections": [dict(r) for r in rows]})


async def reflect(request):
    """A reflection on what the stored data shows right now: answered actions and the current mood."""
    user = _admin(request)
    body = await json_body(request, required=False)
    depth = body.get("depth", "normal")
    if depth not in DEPTHS:
        raise ApiError(400, "VAL_3002", "depth must be shallow, normal or deep", field="depth")
    app = request.app
    counts = growth.raw_counts(app, user["id"])
    feelings = emotions(app, user["id"])
    mood = "calm" if abs(feelings["valence"]) < 0.2 else "positive" if feelings["valence"] > 0 else "uneasy"
    row = {
        "id": uuid.uuid4().hex[:12],
        "reflection_type": depth,
        "what_happened": f"{counts['understanding']} messages from the master; {counts['character']} will actions answered",
        "why": f"my mood is {mood} and trust stands at {round(feelings['confidence'] * 100)} %",
        "action_taken": "propose fewer actions" if feelings["confidence"] < 0.4 else "keep proposing useful actions",
        "created_at": now_iso(),
    }
    _db(app).execute(
        "INSERT INTO self_reflections (id, user_id, reflection_type, what_happened, why, action_taken, created_at) "
        "VALUES (:id, :user_id, :reflection_type, :what_happened, :why, :action_taken, :created_at)",
        {**row, "user_id": user["id"]},
    )
    _db(app).commit()
    return web.json_response(row)


async def delete_reflection(request):
    user = _admin(request)
    cur = _db(request.app).execute(
        "DELETE FROM self_reflections WHERE id = ? AND user_id = ?", (request.match_info["reflection_id"], user["id"])
    )
    _db(request.app).commit()
    if cur.rowcount == 0:
        raise not_found("RES_2001", "reflection")
    return web.json_response({"status": "ok"})


def add_routes(app):
    app["store"].db.executescript(SCHEMA)
    r = app.router
    r.add_get("/api/self/profile", profile)
    r.add_get("/api/self/state", state)
    r.add_get("/api/self/capabilities", capabilities)
    r.add_get("/api/self/emotions", get_emotions)
    r.add_get("/api/self/evolution-report", evolution_report)
    r.add_get("/api/self/evolution-log", evolution_log)
    r.add_get("/api/self/reflections", reflections)
    r.add_post("/api/self/reflect", reflect)
    r.add_delete("/api/self/reflections/{reflection_id}", delete_reflection)
