"""How the entity grows: five dimensions that move with real counts (chat turns, answered will actions,
the inner monologue, trust), milestones reached by those counts, a history of level changes, and the
controls to pause, resume, roll back or reset that growth. Also the skills, wisdom and the dashboard's
growth section, all computed from stored data.

Evolution is shown to administrators only; the routes refuse other users.
"""

import json
import math

from aiohttp import web

from errors import ApiError, json_body
from store import now_iso

SCHEMA = """
CREATE TABLE IF NOT EXISTS evolution_state (
    user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    paused INTEGER NOT NULL DEFAULT 0,
    baseline TEXT NOT NULL DEFAULT '{}',
    frozen TEXT,
    last_levels TEXT NOT NULL DEFAULT '{}'
);
CREATE TABLE IF NOT EXISTS evolution_history (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    dimension TEXT NOT NULL,
    event_type TEXT NOT NULL,
    evidence TEXT NOT NULL,
    level INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
"""

DIMENSIONS = ("understanding", "capability", "character", "memory", "loyalty")
LEVEL_NAMES = ("?", "novice", "apprentice", "adept", "expert", "master")
MAX_LEVEL = 5
# (id, name, description, dimension whose raw count must reach `count`)
MILESTONES = (
    ("first_words", "First words", "The master spoke to the entity for the first time", "understanding", 1),
    ("first_deed", "First deed", "A will action was approved", "capability", 1),
    ("ten_turns", "Ten conversations", "Ten messages from the master", "understanding", 10),
    ("five_judgements", "Five judgements", "Five will actions were answered", "character", 5),
    ("good_memory", "Good memory", "Twenty-five remembered exchanges", "memory", 25),
    ("trusted", "Trusted", "Trust reached 80 %", "loyalty", 80),
)


def _db(app):
    return app["store"].db


def _count(app, sql, args):
    return _db(app).execute(sql, args).fetchone()[0]


def raw_counts(app, user_id):
    """The real counts each dimension grows with."""
    user_turns = _count(
        app,
        "SELECT COUNT(*) FROM messages m JOIN conversations c ON c.id = m.conversation_id "
        "WHERE c.user_id = ? AND m.role = 'user'",
        (user_id,),
    )
    all_turns = _count(
        app,
        "SELECT COUNT(*) FROM messages m JOIN conversations c ON c.id = m.conversation_id WHERE c.user_id = ?",
        (user_id,),
    )
    approved = _count(app, "SELECT COUNT(*) FROM will_actions WHERE user_id = ? AND result = 'approved'", (user_id,))
    answered = _count(app, "SELECT COUNT(*) FROM will_actions WHERE user_id = ? AND result IS NOT NULL", (user_id,))
    entity = _db(app).execute("SELECT trust, monologue FROM entities WHERE user_id = ?", (user_id,)).fetchone()
    trust = entity["trust"] if entity else 0.5
    monologue = len(json.loads(entity["monologue"])) if entity else 0
    return {
        "understanding": user_turns,
        "capability": approved,
        "character": answered,
        "memory": all_turns + monologue,
        "loyalty": round(trust * 100),
    }


def level_of(dimension, count):
    """Level 0..5 and the progress toward the next level (0..1) for a count above the baseline."""
    if dimension == "loyalty":  # a percentage: 20 points a level
        value = max(0.0, count) / 20
    else:  # 1, 4, 9, 16, 25 counts for levels 1..5
        value = math.sqrt(max(0, count))
    level = min(MAX_LEVEL, int(value))
    progress = 0.0 if level == MAX_LEVEL else round(value - level, 3)
    return level, progress


def _state(app, user_id):
    db = _db(app)
    row = db.execute("SELECT * FROM evolution_state WHERE user_id = ?", (user_id,)).fetchone()
    if row is None:
        db.execute("INSERT INTO evolution_state (user_id) VALUES (?)", (user_id,))
        db.commit()
        row = db.execute("SELECT * FROM evolution_state WHERE user_id = ?", (user_id,)).fetchone()
    return dict(row)


def _set_state(app, user_id, **fields):
    columns = ", ".join(f"{name} = ?" for name in fields)
    _db(app).execute(f"UPDATE evolution_state SET {columns} WHERE user_id = ?", (*fields.values(), user_id))
    _db(app).commit()


def dimensions(app, user_id):
    """Each dimension's record; level changes since the last look are written to the history."""
    state = _state(app, user_id)
    if state["paused"] and state["frozen"]:
        return json.loads(state["frozen"])
    counts = raw_counts(app, user_id)
    baseline = json.loads(state["baseline"])
    last = json.loads(state["last_levels"])
    records = {}
    changed = False
    for dim in DIMENSIONS:
        grown = counts[dim] - baseline.get(dim, 0)
        level, progress = level_of(dim, grown)
        records[dim] = {
            "dimension": dim,
            "level": level,
            "progress": progress,
            "level_name": LEVEL_NAMES[level],
            "count": grown,
        }
        before = last.get(dim, 0)
        if level != before:
            changed = True
            _db(app).execute(
                "INSERT INTO evolution_history (user_id, dimension, event_type, evidence, level, created_at) "
                "VALUES (?, ?, ?, ?, ?, ?)",
                (user_id, dim, "level_up" if level > before else "level_down",
                 f"{dim}: {grown} counted, level {before} → {level}", level, now_iso()),
            )
    if changed:
        _set_state(app, user_id, last_levels=json.dumps({d: records[d]["level"] for d in DIMENSIONS}))
    return records


def stage_of(level):
    if level < 2:
        return "nascent"
    if level < 3:
        return "growing"
    if level < 5:
        return "mature"
    return "evolved"


def milestones(app, user_id):
    counts = raw_counts(app, user_id)
    history = _db(app).execute(
        "SELECT dimension, MIN(created_at) AS first FROM evolution_history WHERE user_id = ? GROUP BY dimension",
        (user_id,),
    ).fetchall()
    first_by_dim = {r["dimension"]: r["first"] for r in history}
    out = []
    for mid, name, description, dim, need in MILESTONES:
        achieved = counts[dim] >= need
        out.append({
            "id": mid,
            "name": name,
            "description": description,
            "dimension": dim,
            "achieved": achieved,
            "achieved_at": first_by_dim.get(dim) if achieved else None,
        })
    return out


def profile(app, user_id):
    records = dimensions(app, user_id)
    entity = _db(app).execute("SELECT name FROM entities WHERE user_id = ?", (user_id,)).fetchone()
    overall = sum(r["level"] + r["progress"] for r in records.values()) / len(DIMENSIONS)
    return {
        "name": entity["name"] if entity else "Zorvi",
        "stage": stage_of(overall),
        "overall_level": round(overall, 2),
        "total_interactions": raw_counts(app, user_id)["understanding"],
        "paused": bool(_state(app, user_id)["paused"]),
        "dimensions": records,
    }


def growth_section(app, user_id):
    """The dashboard's growth member."""
    records = dimensions(app, user_id)
    overall = sum(r["level"] + r["progress"] for r in records.values()) / len(DIMENSIONS)
    reached = [m for m in milestones(app, user_id) if m["achieved"]]
    return {
        "level": int(overall),
        "current_stage": stage_of(overall),
        "scores": {d: round((r["level"] + r["progress"]) / MAX_LEVEL, 3) for d, r in records.items()},
        "milestones_achieved": len(reached),
        "milestones_total": len(MILESTONES),
    }


def skills(app, user_id):
    """Skills used so far: conversation, and one per kind of will action with its approval rate as rating."""
    counts = raw_counts(app, user_id)
    rows = _db(app).execute(
        "SELECT action_type, COUNT(*) AS n, SUM(result = 'approved') AS ok FROM will_actions "
        "WHERE user_id = ? AND result IS NOT NULL GROUP BY action_type",
        (user_id,),
    ).fetchall()
    top = []
    if counts["understanding"]:
        top.append({"name": "conversation", "usage_count": counts["understanding"]})
    for r in rows:
        top.append({"name": r["action_type"], "usage_count": r["n"], "avg_rating": round(5 * r["ok"] / r["n"], 2)})
    return top


def wisdom(app, user_id, limit):
    """What the entity learnt from the master's answers: one crystal per kind of will action answered."""
    rows = _db(app).execute(
        "SELECT action_type, COUNT(*) AS n, SUM(result = 'approved') AS ok, MAX(resolved_at) AS last "
        "FROM will_actions WHERE user_id = ? AND result IS NOT NULL GROUP BY action_type ORDER BY last DESC LIMIT ?",
        (user_id, limit),
    ).fetchall()
    out = []
    for r in rows:
        rate = r["ok"] / r["n"]
        verdict = "welcomes" if rate >= 0.5 else "prefers to avoid"
        out.append({
            "id": r["action_type"],
            "wisdom": f"The master {verdict} {r['action_type']} actions",
            "confidence": round(abs(rate - 0.5) * 2, 3),
            "times_applied": r["n"],
            "effectiveness_score": round(rate * 100),
            "created_at": r["last"],
        })
    return out


def _history_rows(app, user_id, since=None):
    sql = "SELECT id, dimension, event_type, evidence, level, created_at FROM evolution_history WHERE user_id = ?"
    args = [user_id]
    if since:
        sql += " AND created_at >= ?"
        args.append(since)
    return [dict(r) for r in _db(app).execute(sql + " ORDER BY id DESC", args).fetchall()]


def _admin(request):
    user = request.app["auth"].current_user(request)
    if user.get("role") != "admin":
        raise ApiError(403, "AUTH_1003", "evolution is open to administrators only")
    return user


# Endpoints ------------------------------------------------------------------------------------------


async def get_profile(request):
    user = _admin(request)
    return web.json_response(profile(request.app, user["id"]))


def _dimension(name):
    async def handler(request):
        user = _admin(request)
        return web.json_response(dimensions(request.app, user["id"])[name])

    return handler


async def get_milestones(request):
    user = _admin(request)
    items = milestones(request.app, user["id"])
    if request.path.endswith("/achieved"):
        items = [m for m in items if m["achieved"]]
    elif request.path.endswith("/upcoming"):
        items = [m for m in items if not m["achieved"]]
    return web.json_response({"milestones": items})


async def get_history(request):
    user = _admin(request)
    dimensions(request.app, user["id"])
    rows = _history_rows(request.app, user["id"])
    return web.json_response({"history": rows, "count": len(rows)})


async def get_insights(request):
    user = _admin(request)
    raw = request.query.get("days", "7")
    days = int(raw) if raw.isdigit() else 7
    records = dimensions(request.app, user["id"])
    from datetime import datetime, timedelta, timezone

    since = (datetime.now(timezone.utc) - timedelta(days=max(1, min(days, 365)))).isoformat()
    recent = _history_rows(request.app, user["id"], since)
    insights = []
    for dim in DIMENSIONS:
        moves = [r for r in recent if r["dimension"] == dim]
        ups = sum(r["event_type"] == "level_up" for r in moves)
        downs = len(moves) - ups
        trend = "rising" if ups > downs else "declining" if downs > ups else "stable"
        insights.append({"dimension": dim, "trend": trend, "level": records[dim]["level"]})
    return web.json_response({"insights": insights, "days": days})


ADVICE = {
    "understanding": "Talk with the entity about your work more often",
    "capability": "Approve useful will actions so it can act",
    "character": "Answer pending will actions",
    "memory": "Keep conversations going so it remembers more",
    "loyalty": "Approving good proposals builds trust",
}


async def get_recommendations(request):
    user = _admin(request)
    records = dimensions(request.app, user["id"])
    ranked = sorted(DIMENSIONS, key=lambda d: records[d]["level"] + records[d]["progress"])
    recs = [
        {"dimension": d, "score": round((records[d]["level"] + records[d]["progress"]) / MAX_LEVEL, 3), "action": ADVICE[d]}
        for d in ranked[:3]
        if records[d]["level"] < MAX_LEVEL
    ]
    return web.json_response({"recommendations": recs})


async def pause_resume(request):
    user = _admin(request)
    app = request.app
    if request.path.endswith("/pause"):
        frozen = dimensions(app, user["id"])
        _set_state(app, user["id"], paused=1, frozen=json.dumps(frozen))
        return web.json_response({"status": "paused"})
    _set_state(app, user["id"], paused=0, frozen=None)
    return web.json_response({"status": "resumed"})


async def reset(request):
    user = _admin(request)
    body = await json_body(request)
    if body.get("confirm") is not True:
        raise ApiError(400, "VAL_3001", "confirm must be true")
    app = request.app
    counts = raw_counts(app, user["id"])
    _db(app).execute("DELETE FROM evolution_history WHERE user_id = ?", (user["id"],))
    _set_state(app, user["id"], paused=0, frozen=None, baseline=json.dumps(counts),
               last_levels=json.dumps({d: 0 for d in DIMENSIONS}))
    return web.json_response({"status": "reset"})


async def rollback(request):
    """Forgets the last `steps` history entries (default 1) and starts counting from there."""
    user = _admin(request)
    body = await json_body(request, required=False)
    steps = body.get("steps", 1)
    if isinstance(steps, bool) or not isinstance(steps, int) or steps < 1:
        raise ApiError(400, "VAL_3002", "steps must be a positive integer", field="steps")
    app = request.app
    rows = _db(app).execute(
        "SELECT id FROM evolution_history WHERE user_id = ? ORDER BY id DESC LIMIT ?", (user["id"], steps)
    ).fetchall()
    for r in rows:
        _db(app).execute("DELETE FROM evolution_history WHERE id = ?", (r["id"],))
    _db(app).commit()
    return web.json_response({"status": "rolled_back", "removed": len(rows)})


def add_routes(app):
    app["store"].db.executescript(SCHEMA)
    r = app.router
    r.add_get("/api/evolution/profile", get_profile)
    for name in DIMENSIONS:
        r.add_get(f"/api/evolution/{name}", _dimension(name))
    r.add_get("/api/evolution/milestones", get_milestones)
    r.add_get("/api/evolution/milestones/achieved", get_milestones)
    r.add_get("/api/evolution/milestones/upcoming", get_milestones)
    r.add_get("/api/evolution/history", get_history)
    r.add_get("/api/evolution/insights", get_insights)
    r.add_get("/api/evolution/recommendations", get_recommendations)
    r.add_post("/api/evolution/pause", pause_resume)
    r.add_post("/api/evolution/resume", pause_resume)
    r.add_post("/api/evolution/reset", reset)
    r.add_post("/api/evolution/rollback", rollback)
