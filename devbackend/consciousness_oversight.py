"""Oversight of the entity's answers: the check of replies for invented facts, computed from the stored
assistant messages of the signed-in user, with the installation's detection settings.

Every signed-in user reads the statistics; only administrators change the settings.
"""

import json
import re

from aiohttp import web

from errors import ApiError, json_body

SCHEMA = """
CREATE TABLE IF NOT EXISTS hallucination_settings (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    settings TEXT NOT NULL
);
"""

DEFAULT_SETTINGS = {"sensitivity": 0.5, "auto_correct": False}
DOMAINS = {
    "coding": ("code", "python", "function", "bug", "error", "程式", "函式"),
    "math": ("sum", "calculate", "math", "number", "計算", "數學"),
    "history": ("year", "history", "century", "歷史", "年"),
}
# Claims a checker cannot verify from the conversation: figures, years, citations, absolutes.
CLAIM_MARKS = (
    (re.compile(r"\b\d{4}\b"), 0.3),
    (re.compile(r"\d+(\.\d+)?\s*%"), 0.25),
    (re.compile(r"according to|studies show|research shows|據研究", re.I), 0.35),
    (re.compile(r"\b(always|never|every|guaranteed)\b|一定|絕對", re.I), 0.15),
)
HISTORY_LIMIT = 100


def _db(app):
    return app["store"].db


def claim_risk(text):
    """0..1: how much of a reply rests on claims that cannot be checked."""
    return round(min(1.0, sum(weight for pattern, weight in CLAIM_MARKS if pattern.search(text))), 3)


def domain_of(question):
    lowered = question.lower()
    for name, words in DOMAINS.items():
        if any(word in lowered for word in words):
            return name
    return "general"


def settings(app):
    row = _db(app).execute("SELECT settings FROM hallucination_settings WHERE id = 1").fetchone()
    return {**DEFAULT_SETTINGS, **(json.loads(row["settings"]) if row else {})}


def events(app, user_id):
    """One check per assistant reply, newest first, with the question that led to it."""
    rows = _db(app).execute(
        "SELECT m.id, m.role, m.content, m.created_at, m.conversation_id FROM messages m "
        "JOIN conversations c ON c.id = m.conversation_id WHERE c.user_id = ? ORDER BY m.conversation_id, m.id",
        (user_id,),
    ).fetchall()
    threshold = 1 - settings(app)["sensitivity"]
    out, question = [], {}
    for row in rows:
        if row["role"] == "user":
            question[row["conversation_id"]] = row["content"]
            continue
        if row["role"] != "assistant":
            continue
        risk = claim_risk(row["content"])
        out.append({
            "id": row["id"],
            "timestamp": row["created_at"],
            "text": row["content"][:120],
            "domain": domain_of(question.get(row["conversation_id"], "")),
            "risk": risk,
            "is_hallucination": risk > 0 and risk >= threshold,
            "confidence": round(1 - risk, 3),
        })
    out.sort(key=lambda e: e["timestamp"], reverse=True)
    return out[:HISTORY_LIMIT]


async def get_stats(request):
    user = request.app["auth"].current_user(request)
    checked = events(request.app, user["id"])
    flagged = sum(e["is_hallucination"] for e in checked)
    accuracy = 1 - flagged / len(checked) if checked else 1.0
    return web.json_response({"total_detections": flagged, "total_checked": len(checked), "accuracy_rate": round(accuracy, 3)})


async def get_domain_risk(request):
    user = request.app["auth"].current_user(request)
    by_domain = {}
    for e in events(request.app, user["id"]):
        by_domain.setdefault(e["domain"], []).append(e["risk"])
    return web.json_response({name: round(sum(r) / len(r), 3) for name, r in by_domain.items()})


async def get_history(request):
    user = request.app["auth"].current_user(request)
    return web.json_response({"events": events(request.app, user["id"])})


async def settings_route(request):
    user = request.app["auth"].current_user(request)
    current = settings(request.app)
    if request.method == "GET":
        return web.json_response(current)
    if user.get("role") != "admin":
        raise ApiError(403, "AUTH_1003", "detection settings are changed by administrators only")
    body = await json_body(request)
    for key, value in body.items():
        if key == "sensitivity":
            if isinstance(value, bool) or not isinstance(value, (int, float)) or not 0 <= value <= 1:
                raise ApiError(400, "VAL_3002", "sensitivity must be a number from 0 to 1", field=key)
            current[key] = round(float(value), 3)
        elif key == "auto_correct" and isinstance(value, bool):
            current[key] = value
        else:
            raise ApiError(400, "VAL_3002", f"{key} is not a detection setting of its type", field=key)
    _db(request.app).execute(
        "INSERT INTO hallucination_settings (id, settings) VALUES (1, ?) "
        "ON CONFLICT(id) DO UPDATE SET settings = excluded.settings",
        (json.dumps(current),),
    )
    _db(request.app).commit()
    return web.json_response({"status": "ok", "settings": current})


def add_routes(app):
    app["store"].db.executescript(SCHEMA)
    r = app.router
    r.add_get("/api/hallucination/stats", get_stats)
    r.add_get("/api/hallucination/domain-risk", get_domain_risk)
    r.add_get("/api/hallucination/history", get_history)
    r.add_get("/api/hallucination/settings", settings_route)
    r.add_put("/api/hallucination/settings", settings_route)
