"""The users' loyalty, computed from the stored users, their last activity and their feedback: an overall
score, retention, NPS, users likely to leave, segments and interventions.

Every signed-in user reads the dashboard and gives feedback; the at-risk list, segments and
interventions are for administrators only.
"""

from datetime import datetime, timezone

from aiohttp import web

from errors import ApiError, json_body, not_found, text_field
from store import now_iso

SCHEMA = """
CREATE TABLE IF NOT EXISTS loyalty_feedback (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    rating INTEGER NOT NULL,
    comment TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS loyalty_interventions (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    by_user INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
"""

ACTIVE_DAYS = 7
CHURN_DAYS = 30


def _db(app):
    return app["store"].db


def _parse(ts):
    try:
        when = datetime.fromisoformat(ts)
    except (TypeError, ValueError):
        return None
    return when if when.tzinfo else when.replace(tzinfo=timezone.utc)


def user_rows(app):
    """Every user with the time of their last message (else their creation) and their mean rating."""
    rows = _db(app).execute(
        "SELECT u.id, u.username, u.created_at, "
        "(SELECT MAX(m.created_at) FROM messages m JOIN conversations c ON c.id = m.conversation_id "
        " WHERE c.user_id = u.id AND m.role = 'user') AS last_message, "
        "(SELECT AVG(rating) FROM loyalty_feedback f WHERE f.user_id = u.id) AS mean_rating "
        "FROM users u ORDER BY u.id"
    ).fetchall()
    now = datetime.now(timezone.utc)
    out = []
    for r in rows:
        last = r["last_message"] or r["created_at"]
        when = _parse(last) or now
        idle_days = max(0.0, (now - when).total_seconds() / 86400)
        inactivity = min(1.0, idle_days / CHURN_DAYS)
        dissatisfaction = 0.0 if r["mean_rating"] is None else max(0.0, (6 - r["mean_rating"]) / 6)
        out.append({
            "user_id": str(r["id"]),
            "username": r["username"],
            "last_active": last,
            "active": idle_days <= ACTIVE_DAYS and r["last_message"] is not None,
            "mean_rating": r["mean_rating"],
            "risk_score": round(min(1.0, 0.7 * inactivity + 0.5 * dissatisfaction), 3),
            "reasons": [reason for reason, present in (
                (f"inactive for {int(idle_days)} days", idle_days > ACTIVE_DAYS),
                ("low ratings", dissatisfaction > 0.3),
            ) if present],
        })
    return out


def nps(ratings):
    if not ratings:
        return None
    promoters = sum(r >= 9 for r in ratings)
    detractors = sum(r <= 6 for r in ratings)
    return round(100 * (promoters - detractors) / len(ratings), 1)


async def dashboard(request):
    request.app["auth"].current_user(request)
    users = user_rows(request.app)
    ratings = [r["rating"] for r in _db(request.app).execute("SELECT rating FROM loyalty_feedback").fetchall()]
    engaged = [u for u in users if u["last_active"] and not u["reasons"]]
    retention = sum(u["active"] for u in users) / len(users) if users else 0.0
    satisfaction = (sum(ratings) / len(ratings) / 10) if ratings else 0.5
    overall = round(100 * (0.5 * retention + 0.5 * satisfaction), 1)
    feedback = _db(request.app).execute(
        "SELECT rating AS score, comment, created_at AS timestamp FROM loyalty_feedback ORDER BY id DESC LIMIT 20"
    ).fetchall()
    return web.json_response({
        "overall_score": overall,
        "retention_rate": round(retention, 3),
        "nps_score": nps(ratings),
        "engaged_users": len(engaged),
        "recent_feedback": [dict(f) for f in feedback],
    })


def _admin(request):
    user = request.app["auth"].current_user(request)
    if user.get("role") != "admin":
        raise ApiError(403, "AUTH_1003", "loyalty details are for administrators only")
    return user


async def at_risk(request):
    _admin(request)
    users = [u for u in user_rows(request.app) if u["risk_score"] >= 0.4]
    users.sort(key=lambda u: u["risk_score"], reverse=True)
    return web.json_response({"users": users})


async def segments(request):
    _admin(request)
    groups = {}
    for u in user_rows(request.app):
        name = "at_risk" if u["risk_score"] >= 0.4 else "active" if u["active"] else "new"
        groups.setdefault(name, []).append(u)
    return web.json_response({"segments": {
        name: {"count": len(members), "avg_score": round(100 * (1 - sum(m["risk_score"] for m in members) / len(members)), 1)}
        for name, members in groups.items()
    }})


async def intervene(request):
    admin = _admin(request)
    raw = request.match_info["user_id"]
    target = int(raw) if raw.isdigit() and len(raw) < 19 else -1
    if _db(request.app).execute("SELECT 1 FROM users WHERE id = ?", (target,)).fetchone() is None:
        raise not_found("RES_2001", "user")
    _db(request.app).execute(
        "INSERT INTO loyalty_interventions (user_id, by_user, created_at) VALUES (?, ?, ?)", (target, admin["id"], now_iso())
    )
    _db(request.app).commit()
    return web.json_response({"status": "ok", "user_id": str(target)})


async def feedback(request):
    user = request.app["auth"].current_user(request)
    body = await json_body(request)
    rating = body.get("rating")
    if isinstance(rating, bool) or not isinstance(rating, int) or not 0 <= rating <= 10:
        raise ApiError(400, "VAL_3002", "rating must be a whole number from 0 to 10", field="rating")
    comment = text_field(body, "comment", required=False, max_len=2000, allow_empty=True) or ""
    _db(request.app).execute(
        "INSERT INTO loyalty_feedback (user_id, rating, comment, created_at) VALUES (?, ?, ?, ?)",
        (user["id"], rating, comment, now_iso()),
    )
    _db(request.app).commit()
    return web.json_response({"status": "ok"})


def add_routes(app):
    app["store"].db.executescript(SCHEMA)
    r = app.router
    r.add_get("/api/loyalty/dashboard", dashboard)
    r.add_get("/api/loyalty/at-risk", at_risk)
    r.add_get("/api/loyalty/segments", segments)
    r.add_post("/api/loyalty/user/{user_id}/intervene", intervene)
    r.add_post("/api/loyalty/feedback", feedback)
