"""Development only (ZORVI_DEVBACKEND_DEV=1, loopback, administrator): seeds conversations with chosen
timestamps, so that tests can build lists that span days and months."""

import ipaddress
from datetime import datetime, timezone

from aiohttp import web

from accounts import dev_enabled, require_role
from errors import ApiError, bad_format, json_body, text_field

MAX_SEED = 500


def _loopback_only(request):
    try:
        loopback = ipaddress.ip_address(request.remote or "").is_loopback
    except ValueError:
        loopback = False
    if not loopback:
        raise ApiError(403, "AUTH_1004", "development endpoints answer loopback clients only")


def _stamp(item, name):
    value = item.get(name)
    if not isinstance(value, str):
        raise bad_format(name, "an ISO date-time")
    try:
        parsed = datetime.fromisoformat(value.replace("Z", "+00:00"))
    except ValueError:
        raise bad_format(name, "an ISO date-time") from None
    if parsed.tzinfo is None:
        parsed = parsed.astimezone()
    return parsed.astimezone(timezone.utc).isoformat(timespec="milliseconds")


async def seed_conversations(request):
    _loopback_only(request)
    admin = require_role(request, "admin")
    body = await json_body(request)
    store = request.app["store"]
    owner = admin
    if body.get("user") is not None:
        owner = store.user_by_name(text_field(body, "user", max_len=200))
        if not owner:
            raise ApiError(404, "RES_2001", "no such user")
    items = body.get("conversations")
    if not isinstance(items, list) or len(items) > MAX_SEED:
        raise bad_format("conversations", f"a list of at most {MAX_SEED} conversations")
    created = []
    db = store.db
    db.execute("BEGIN")
    try:
        for item in items:
            if not isinstance(item, dict):
                raise bad_format("conversations", "a list of objects")
            updated = _stamp(item, "updated_at")
            title = text_field(item, "title", required=False, max_len=500, allow_empty=True) or ""
            cur = db.execute(
                "INSERT INTO conversations (user_id, title, pinned, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
                (owner["id"], title, 1 if item.get("pinned") is True else 0, updated, updated),
            )
            conv_id = cur.lastrowid
            messages = item.get("messages") or []
            if not isinstance(messages, list):
                raise bad_format("messages", "a list")
            for message in messages:
                role = message.get("role") if isinstance(message, dict) else None
                if role not in ("user", "assistant"):
                    raise bad_format("role", "user or assistant")
                db.execute(
                    "INSERT INTO messages (conversation_id, role, content, created_at) VALUES (?, ?, ?, ?)",
                    (conv_id, role, text_field(message, "content", allow_empty=True), updated),
                )
            created.append(conv_id)
        db.execute("COMMIT")
    except BaseException:
        db.execute("ROLLBACK")
        raise
    return web.json_response({"ids": created})


def add_routes(app):
    if dev_enabled():
        app.router.add_post("/api/dev/seed/conversations", seed_conversations)
