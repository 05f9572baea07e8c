"""Development-only: push a realtime frame to open sockets (`POST /api/dev/emit`).

Exists only when `ZORVI_DEVBACKEND_DEV=1`; answers only loopback peers signed in
as an administrator. Tests and demos use it to play frames the backend would
send on its own (approvals, consciousness notices, memory toasts).
"""

import ipaddress
import json
import os

from aiohttp import web

from errors import ApiError, bad_format, json_body, missing, text_field

ENV = "ZORVI_DEVBACKEND_DEV"
MAX_FRAME_BYTES = 256 * 1024


def enabled():
    return os.environ.get(ENV, "").strip() == "1"


def _is_loopback(remote):
    try:
        return ipaddress.ip_address((remote or "").split("%")[0]).is_loopback
    except ValueError:
        return False


def require_dev_admin(request):
    """Loopback peer and an administrator, or an error; answers the user."""
    if not _is_loopback(request.remote):
        raise ApiError(403, "AUTH_1003", "development endpoints answer loopback clients only")
    user = request.app["auth"].current_user(request)
    if user.get("role") != "admin":
        raise ApiError(403, "AUTH_1003", "development endpoints need an administrator")
    return user


async def broadcast(app, frame, username=None):
    """Sends the frame on every open socket (of `username`, when given); answers the count."""
    sent = 0
    for conn in list(app.get("connections", ())):
        user = conn.user
        if user is None or (username is not None and user.get("username") != username):
            continue
        if await conn.send(frame):
            sent += 1
    return sent


async def emit(request):
    require_dev_admin(request)
    body = await json_body(request)
    frame = body.get("frame")
    if frame is None:
        raise missing("frame")
    if not isinstance(frame, dict) or not isinstance(frame.get("type"), str) or not frame["type"]:
        raise bad_format("frame", "an object with a text type")
    if len(json.dumps(frame, ensure_ascii=False).encode("utf-8")) > MAX_FRAME_BYTES:
        raise bad_format("frame", f"at most {MAX_FRAME_BYTES} bytes")
    username = text_field(body, "user", required=False, max_len=100) or None
    sent = await broadcast(request.app, frame, username)
    return web.json_response({"success": True, "sockets": sent})


def add_routes(app):
    if enabled():
        app.router.add_post("/api/dev/emit", emit)
