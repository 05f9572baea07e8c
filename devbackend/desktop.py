"""Desktop: actions waiting for an administrator's confirmation, screenshot
analysis of the X display this process runs on, system status and dismissed
notifications.

The development backend never drives the mouse or keyboard: a confirmed
action that would do so is recorded as confirmed and reported as not
executed; the read-only ones are answered from the real display.
"""

import asyncio
import ipaddress
import logging
import os
import re
import secrets
import shutil
import time

from aiohttp import web

from errors import ApiError, json_body, text_field

log = logging.getLogger("devbackend")

DEFAULT_TTL_S = 30
MAX_TTL_S = 600
CAPTURE_TIMEOUT_S = 20
REJECT_GRACE_S = 60
READ_ONLY_ACTIONS = {"get_screen_size", "get_mouse_position", "list_windows"}


def _admin(request):
    user = request.app["auth"].current_user(request)
    if user["role"] != "admin":
        raise ApiError(403, "AUTH_1003", "administrators only")
    return user


def _dev_only(request):
    if os.environ.get("ZORVI_DEVBACKEND_DEV") != "1":
        raise ApiError(404, "RES_2001", f"no such endpoint: {request.method} {request.path[:200]}")
    try:
        loopback = ipaddress.ip_address(request.remote or "").is_loopback
    except ValueError:
        loopback = False
    if not loopback:
        raise ApiError(403, "AUTH_1003", "development endpoints answer the loopback interface only")
    return _admin(request)


class Pending:
    """Pending desktop actions, in the order they were announced.

    An expired action is no longer listed or confirmable, but it may still be
    rejected for a while: the interface rejects it when its countdown ends.
    """

    def __init__(self):
        self.actions = {}
        self.decisions = []  # the latest decisions, for the development endpoint

    def add(self, action, params, ttl_s):
        entry = {
            "id": f"dc_{secrets.token_hex(6)}",
            "action": action,
            "params": params,
            "expires_at": round(time.time() + ttl_s, 3),
        }
        self.actions[entry["id"]] = entry
        return entry

    def live(self):
        now = time.time()
        self.actions = {k: v for k, v in self.actions.items() if v["expires_at"] > now - REJECT_GRACE_S}
        return [v for v in self.actions.values() if v["expires_at"] > now]

    def take(self, action_id, status):
        self.live()
        entry = self.actions.get(action_id)
        if entry is None or (status == "confirmed" and entry["expires_at"] <= time.time()):
            raise ApiError(404, "RES_2001", "no such pending action (it may have expired)")
        del self.actions[action_id]
        self.decisions.append({"id": action_id, "action": entry["action"], "status": status, "at": time.time()})
        del self.decisions[:-100]
        return entry


async def _run(argv, data=None):
    proc = await asyncio.create_subprocess_exec(
        *argv,
        stdin=asyncio.subprocess.PIPE if data is not None else asyncio.subprocess.DEVNULL,
        stdout=asyncio.subprocess.PIPE,
        stderr=asyncio.subprocess.PIPE,
    )
    try:
        out, err = await asyncio.wait_for(proc.communicate(data), CAPTURE_TIMEOUT_S)
    except asyncio.TimeoutError:
        proc.kill()
        await proc.wait()
        raise RuntimeError(f"{argv[0]} did not finish within {CAPTURE_TIMEOUT_S} s") from None
    if proc.returncode != 0:
        raise RuntimeError(f"{argv[0]}: {err.decode('utf-8', 'replace').strip()[:300]}")
    return out


async def _read_only_result(action):
    if not os.environ.get("DISPLAY") or not shutil.which("xdotool"):
        return None
    if action == "get_screen_size":
        width, height = (await _run(["xdotool", "getdisplaygeometry"])).decode().split()
        return {"width": int(width), "height": int(height)}
    if action == "get_mouse_position":
        fields = dict(p.split(":", 1) for p in (await _run(["xdotool", "getmouselocation"])).decode().split())
        return {"x": int(fields["x"]), "y": int(fields["y"])}
    ids = (await _run(["xdotool", "search", "--onlyvisible", "--name", ""])).decode().split()
    return {"windows": len(ids)}


# desktop control

async def pending_list(request):
    _admin(request)
    return web.json_response({"actions": request.app["desktop_pending"].live()})


async def confirm(request):
    _admin(request)
    entry = request.app["desktop_pending"].take(request.match_info["action_id"], "confirmed")
    result = None
    if entry["action"] in READ_ONLY_ACTIONS:
        try:
            result = await _read_only_result(entry["action"])
        except (RuntimeError, ValueError, KeyError) as err:
            log.info("desktop action %s could not be read: %s", entry["action"], err)
    return web.json_response(
        {
            "success": True,
            "id": entry["id"],
            "status": "confirmed",
            "executed": result is not None,
            "result": result,
            **({} if result is not None else {"message": "the development backend does not act on the desktop"}),
        }
    )


async def reject(request):
    _admin(request)
    entry = request.app["desktop_pending"].take(request.match_info["action_id"], "rejected")
    return web.json_response({"success": True, "id": entry["id"], "status": "rejected"})


async def dev_announce(request):
    """Development only: creates a pending action and announces it to administrators' sockets."""
    _dev_only(request)
    body = await json_body(request)
    action = text_field(body, "action", max_len=64)
    if not re.fullmatch(r"[a-z_]+", action):
        raise ApiError(400, "VAL_3002", "action must be lower-case letters and underscores", field="action")
    params = body.get("params", {})
    if not isinstance(params, dict):
        raise ApiError(400, "VAL_3002", "params must be an object", field="params")
    ttl = body.get("ttl_s", DEFAULT_TTL_S)
    if not isinstance(ttl, (int, float)) or isinstance(ttl, bool) or not 0 < ttl <= MAX_TTL_S:
        raise ApiError(400, "VAL_3002", f"ttl_s must be a number of seconds in (0, {MAX_TTL_S}]", field="ttl_s")
    entry = request.app["desktop_pending"].add(action, params, ttl)
    frame = {"type": "desktop-action-pending", "data": entry}
    for conn in list(request.app["connections"]):
        if conn.user and conn.user["role"] == "admin":
            await conn.send(frame)
    return web.json_response(entry)


async def dev_decisions(request):
    """Development only: the latest confirmations and rejections."""
    _dev_only(request)
    return web.json_response({"decisions": request.app["desktop_pending"].decisions})


# screenshot analysis

async def screenshot_analyze(request):
    _admin(request)
    body = await json_body(request, required=False)
    mode = body.get("mode", "full")
    analysis_type = body.get("analysis_type", "ui")
    if mode not in ("full", "window", "region") or not isinstance(analysis_type, str) or len(analysis_type) > 32:
        raise ApiError(400, "VAL_3002", "mode must be full, window or region", field="mode")
    if mode != "full":
        raise ApiError(400, "VAL_3002", "the development backend captures the full screen only", field="mode")
    display = os.environ.get("DISPLAY")
    if not display:
        raise ApiError(503, "SRV_9001", "no X display to capture: DISPLAY is not set")
    if not shutil.which("import") or not shutil.which("identify"):
        raise ApiError(503, "SRV_9001", "ImageMagick (import, identify) is needed to capture the screen")
    started = time.monotonic()
    try:
        png = await _run(["import", "-silent", "-window", "root", "png:-"])
        stats = await _run(
            ["identify", "-format", "%w %h %[fx:mean] %[fx:standard_deviation] %k", "png:-"], png
        )
    except RuntimeError as err:
        raise ApiError(503, "SRV_9001", f"the screen of {display} could not be captured: {err}") from None
    width, height, mean, spread, colours = stats.decode().split()
    request.app["screenshot_analyses"] += 1
    brightness = float(mean)
    description = (
        f"Captured the screen {display}: {width}×{height} pixels, {colours} distinct colours, "
        f"{'mostly dark' if brightness < 0.35 else 'mostly light' if brightness > 0.65 else 'mixed brightness'} "
        f"(mean brightness {brightness:.2f}, contrast {float(spread):.2f})."
    )
    return web.json_response(
        {
            "success": True,
            "mode": mode,
            "analysis_type": analysis_type,
            "width": int(width),
            "height": int(height),
            "colours": int(colours),
            "mean_brightness": round(brightness, 4),
            "image_bytes": len(png),
            "analysis": description,
            "duration_ms": round((time.monotonic() - started) * 1000),
        }
    )


# system status and notifications

def _cpu_times():
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:]]
    idle = fields[3] + (fields[4] if len(fields) > 4 else 0)
    return idle, sum(fields)


def _memory_percent():
    info = {}
    with open("/proc/meminfo") as f:
        for line in f:
            name, _, rest = line.partition(":")
            info[name] = int(rest.split()[0])
    total = info.get("MemTotal", 0)
    return round(100 * (total - info.get("MemAvailable", total)) / total, 1) if total else 0.0


async def system_status(request):
    request.app["auth"].current_user(request)
    idle0, total0 = _cpu_times()
    await asyncio.sleep(0.1)
    idle1, total1 = _cpu_times()
    busy = 1 - (idle1 - idle0) / max(1, total1 - total0)
    disk = shutil.disk_usage(request.app["settings"].app_dir)
    return web.json_response(
        {
            "status": "ok",
            "uptime_seconds": round(time.monotonic() - request.app["started"], 1),
            "cpu_percent": round(100 * busy, 1),
            "memory_percent": _memory_percent(),
            "disk_percent": round(100 * disk.used / disk.total, 1) if disk.total else 0.0,
            "connections": len(request.app["connections"]),
            "pending_desktop_actions": len(request.app["desktop_pending"].live()),
            "screenshot_analyses": request.app["screenshot_analyses"],
        }
    )


async def notification_dismissed(request):
    request.app["auth"].current_user(request)
    body = await json_body(request)
    notification_id = body.get("notification_id")
    if not isinstance(notification_id, (str, int)) or isinstance(notification_id, bool):
        raise ApiError(400, "VAL_3002", "notification_id must be a text or a number", field="notification_id")
    dismissed = request.app["dismissed_notifications"]
    dismissed.append({"notification_id": str(notification_id)[:200], "at": time.time()})
    del dismissed[:-200]
    return web.json_response({"success": True})


def add_routes(app):
    app["desktop_pending"] = Pending()
    app["dismissed_notifications"] = []
    app["screenshot_analyses"] = 0
    app.router.add_get("/api/desktop/control/pending", pending_list)
    app.router.add_post("/api/desktop/control/confirm/{action_id}", confirm)
    app.router.add_post("/api/desktop/control/reject/{action_id}", reject)
    app.router.add_post("/api/desktop/screenshot/analyze", screenshot_analyze)
    app.router.add_post("/api/dev/desktop/actions", dev_announce)
    app.router.add_get("/api/dev/desktop/decisions", dev_decisions)
    app.router.add_get("/api/system/status", system_status)
    app.router.add_post("/api/system/notification-dismissed", notification_dismissed)
