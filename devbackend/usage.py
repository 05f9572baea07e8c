"""Usage by day and by model, computed from the stored assistant messages of the signed-in user."""

from datetime import datetime, timedelta

from aiohttp import web

from errors import ApiError

MAX_DAYS = 366


def _days(request):
    text = request.query.get("days", "30")
    if not text.isdigit() or not 1 <= int(text) <= MAX_DAYS:
        raise ApiError(400, "VAL_3002", f"days must be a whole number from 1 to {MAX_DAYS}")
    return int(text)


def _local_date(stamp):
    # Stored times are UTC ISO strings; days are counted on this machine's calendar.
    return datetime.fromisoformat(stamp).astimezone().date()


async def usage(request):
    user = request.app["auth"].current_user(request)
    days = _days(request)
    today = datetime.now().astimezone().date()
    first = today - timedelta(days=days - 1)
    rows = request.app["store"].db.execute(
        "SELECT m.created_at, m.model, m.tokens, m.cost_usd FROM messages m"
        " JOIN conversations c ON c.id = m.conversation_id"
        " WHERE c.user_id = ? AND m.role = 'assistant'",
        (user["id"],),
    ).fetchall()
    by_day = {(first + timedelta(days=i)).isoformat(): {"tokens": 0, "cost": 0.0, "requests": 0} for i in range(days)}
    by_model = {}
    for row in rows:
        day = _local_date(row["created_at"])
        if day < first or day > today:
            continue
        tokens, cost = row["tokens"] or 0, row["cost_usd"] or 0.0
        entry = by_day[day.isoformat()]
        entry["tokens"] += tokens
        entry["cost"] += cost
        entry["requests"] += 1
        model = by_model.setdefault(row["model"] or "unknown", {"tokens": 0, "cost": 0.0, "requests": 0})
        model["tokens"] += tokens
        model["cost"] += cost
        model["requests"] += 1
    return web.json_response({
        "days": days,
        "total_tokens": sum(d["tokens"] for d in by_day.values()),
        "total_cost": round(sum(d["cost"] for d in by_day.values()), 6),
        "total_requests": sum(d["requests"] for d in by_day.values()),
        "by_day": [{"date": date, **values} for date, values in by_day.items()],
        "by_model": [{"model": name, **values} for name, values in sorted(by_model.items())],
    })


def add_routes(app):
    app.router.add_get("/api/analytics/usage", usage)
