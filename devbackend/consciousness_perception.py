"""The entity's senses: touch reads this machine's real CPU, memory and disk figures from /proc and the
file system; vision analyses an uploaded image from its own bytes (size, and the dominant colours of a
PNG); hearing keeps its speakers and transcriptions. Open to every signed-in user.

The vision upload is a data URL: up to 20 MiB of image and no more; every other route keeps the
application's default body limit.
"""

import base64
import binascii
import json
import os
import re
import struct
import uuid
import zlib
from collections import Counter

from aiohttp import web

import desktop

from errors import ApiError
from store import now_iso

SCHEMA = """
CREATE TABLE IF NOT EXISTS vision_results (
    id TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    description TEXT NOT NULL,
    scene TEXT NOT NULL,
    details TEXT NOT NULL,
    tags TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS speakers (
    id TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT,
    sample_count INTEGER NOT NULL DEFAULT 0
);
"""

MAX_IMAGE_BYTES = 20 * 1024 * 1024
# base64 of the largest image, its data-URL prefix and the JSON around it
MAX_VISION_BODY = (MAX_IMAGE_BYTES + 2) // 3 * 4 + 4096
DATA_URL = re.compile(r"^data:(image/[a-z0-9.+-]+);base64,", re.I)


def _user(request):
    return request.app["auth"].current_user(request)


def _db(app):
    return app["store"].db


# Touch: this machine ----------------------------------------------------------------------------------


def system_figures(app):
    """CPU since the previous reading (or since boot on the first), memory and disk of this machine."""
    idle, total = desktop._cpu_times()
    last = app.get("perception_cpu_last")
    app["perception_cpu_last"] = (total, idle)
    if last and total > last[0]:
        cpu = 100 * (1 - (idle - last[1]) / (total - last[0]))
    else:
        cpu = 100 * (1 - idle / total) if total else 0.0
    memory = desktop._memory_percent()
    fs = os.statvfs("/")
    disk_total = fs.f_blocks * fs.f_frsize
    disk = 100 * (1 - fs.f_bavail * fs.f_frsize / disk_total) if disk_total else 0.0
    return {
        "cpu_percent": round(max(0.0, min(100.0, cpu)), 1),
        "memory_percent": memory,
        "disk_percent": round(disk, 1),
        "cpu_count": os.cpu_count() or 1,
        "disk_total_gb": round(disk_total / 1024**3, 1),
        "load_average": list(os.getloadavg()),
    }


# Vision: the image itself -------------------------------------------------------------------------------


def image_size(data):
    """Width and height from a PNG, GIF or JPEG header; None for other bytes."""
    if data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) >= 24:
        return struct.unpack(">II", data[16:24])
    if data[:6] in (b"GIF87a", b"GIF89a") and len(data) >= 10:
        return struct.unpack("<HH", data[6:10])
    if data[:2] == b"\xff\xd8":
        i = 2
        while i + 9 < len(data):
            if data[i] != 0xFF:
                i += 1
                continue
            marker = data[i + 1]
            length = struct.unpack(">H", data[i + 2:i + 4])[0]
            if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
                height, width = struct.unpack(">HH", data[i + 5:i + 9])
                return width, height
            i += 2 + length
    return None


def _unfilter(raw, width, height, bpp):
    stride = width * bpp
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return rows


def png_colours(data, top=3, max_pixels=250_000):
    """The most common colours of an 8-bit, non-interlaced greyscale/RGB/RGBA PNG, as #rrggbb with shares."""
    width, height = struct.unpack(">II", data[16:24])
    depth, colour, interlace = data[24], data[25], data[28]
    bpp = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or interlace or bpp is None or width * height > max_pixels:
        return []
    idat, i = b"", 8
    while i + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[i:i + 8])
        if kind == b"IDAT":
            idat += data[i + 8:i + 8 + length]
        i += 12 + length
    try:
        rows = _unfilter(zlib.decompress(idat), width, height, bpp)
    except (zlib.error, IndexError):
        return []
    counts = Counter()
    for line in rows:
        for x in range(0, len(line), bpp):
            px = line[x:x + bpp]
            rgb = (px[0],) * 3 if bpp <= 2 else tuple(px[:3])
            counts[tuple(v >> 4 << 4 for v in rgb)] += 1  # 16 steps a channel
    total = sum(counts.values()) or 1
    return [
        {"colour": "#%02x%02x%02x" % rgb, "share": round(n / total, 3)} for rgb, n in counts.most_common(top)
    ]


def analyse_image(data, mime):
    size = image_size(data)
    colours = png_colours(data) if data[:8] == b"\x89PNG\r\n\x1a\n" and size else []
    tags = [mime.split("/", 1)[1].lower()]
    if size:
        w, h = size
        tags.append("landscape" if w > h else "portrait" if h > w else "square")
        description = f"{w}×{h} {tags[0].upper()} image, {len(data)} bytes"
    else:
        description = f"{mime} image of {len(data)} bytes (size unreadable)"
    if colours:
        description += "; dominant colours " + ", ".join(c["colour"] for c in colours)
        tags.append(colours[0]["colour"])
    scene = "image" if size else "unknown"
    return {
        "description": description,
        "scene": scene,
        "width": size[0] if size else None,
        "height": size[1] if size else None,
        "bytes": len(data),
        "dominant_colours": colours,
        "tags": tags,
    }


async def _vision_body(request):
    """The JSON body of an upload, read with its own cap instead of the application's default."""
    if request.content_length is not None and request.content_length > MAX_VISION_BODY:
        raise ApiError(413, "VAL_3003", "the image is larger than 20 MiB", limit=MAX_IMAGE_BYTES)
    chunks, size = [], 0
    async for chunk in request.content.iter_chunked(1 << 16):
        size += len(chunk)
        if size > MAX_VISION_BODY:
            raise ApiError(413, "VAL_3003", "the image is larger than 20 MiB", limit=MAX_IMAGE_BYTES)
        chunks.append(chunk)
    try:
        body = json.loads(b"".join(chunks))
    except ValueError:
        raise ApiError(400, "VAL_3002", "the body is not valid JSON") from None
    if not isinstance(body, dict):
        raise ApiError(400, "VAL_3002", "the body must be a JSON object")
    return body


async def vision_analyze(request):
    user = _user(request)
    body = await _vision_body(request)
    image = body.get("image")
    match = DATA_URL.match(image) if isinstance(image, str) else None
    if not match:
        raise ApiError(400, "VAL_3002", "image must be a base64 image data URL", field="image")
    try:
        data = base64.b64decode(image[match.end():], validate=True)
    except (binascii.Error, ValueError):
        raise ApiError(400, "VAL_3002", "image is not valid base64", field="image") from None
    if len(data) > MAX_IMAGE_BYTES:
        raise ApiError(413, "VAL_3003", "the image is larger than 20 MiB", limit=MAX_IMAGE_BYTES)
    result = analyse_image(data, match.group(1))
    row_id = uuid.uuid4().hex[:12]
    _db(request.app).execute(
        "INSERT INTO vision_results (id, user_id, description, scene, details, tags, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        (row_id, user["id"], result["description"], result["scene"], json.dumps(result), json.dumps(result["tags"]), now_iso()),
    )
    _db(request.app).commit()
    return web.json_response({"id": row_id, **result, "created_at": now_iso()})


def _vision_rows(app, user_id, limit=20):
    rows = _db(app).execute(
        "SELECT id, description, scene, tags, created_at FROM vision_results WHERE user_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?",
        (user_id, limit),
    ).fetchall()
    return [{**dict(r), "tags": json.loads(r["tags"])} for r in rows]


async def vision_recent(request):
    user = _user(request)
    return web.json_response({"results": _vision_rows(request.app, user["id"])})


async def vision_memory(request):
    user = _user(request)
    rows = _vision_rows(request.app, user["id"], 100)
    return web.json_response({"entries": len(rows), "items": rows})


def vision_count(app, user_id):
    return _db(app).execute("SELECT COUNT(*) FROM vision_results WHERE user_id = ?", (user_id,)).fetchone()[0]


async def speakers(request):
    user = _user(request)
    rows = _db(request.app).execute(
        "SELECT id, name, sample_count FROM speakers WHERE user_id = ? ORDER BY sample_count DESC", (user["id"],)
    ).fetchall()
    return web.json_response({"speakers": [dict(r) for r in rows]})


async def hearing_memory(request):
    user = _user(request)
    count = _db(request.app).execute(
        "SELECT COALESCE(SUM(sample_count), 0) FROM speakers WHERE user_id = ?", (user["id"],)
    ).fetchone()[0]
    return web.json_response({"count": count, "emotion_active": False})


async def touch_system(request):
    _user(request)
    return web.json_response(system_figures(request.app))


async def touch_environment(request):
    """No sensors here: the environment is what this process watches (itself) and its alerts."""
    _user(request)
    figures = system_figures(request.app)
    alerts = [name for name in ("cpu_percent", "memory_percent", "disk_percent") if figures[name] > 90]
    return web.json_response({
        "temperature": 0, "humidity": 0, "noise_level": 0, "light_level": 0,
        "active_watchers": 3, "recent_changes": [], "alerts": alerts,
    })


def add_routes(app):
    app["store"].db.executescript(SCHEMA)
    r = app.router
    r.add_post("/api/perception/vision/analyze", vision_analyze)
    r.add_get("/api/perception/vision/recent", vision_recent)
    r.add_get("/api/perception/vision/memory", vision_memory)
    r.add_get("/api/perception/hearing/speakers", speakers)
    r.add_get("/api/perception/hearing/memory", hearing_memory)
    r.add_get("/api/perception/touch/system", touch_system)
    r.add_get("/api/perception/touch/environment", touch_environment)
