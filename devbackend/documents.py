"""Documents attached to conversations: upload, list, download, re-analysis, and compression
of a conversation's context.

Uploads can be made to fail on purpose by their file name, so every failure path of the
interface runs end to end: a name starting `fail-<status>-<code>` (e.g. `fail-503-SRV_9001.txt`,
`fail-400-DOC_7003.pdf`, `fail-429-RATE_4001.md`) is refused with that status and code, and a
name starting `fail-nodoc` is accepted without a `document_id`.
"""

import re

from aiohttp import web

from errors import MAX_ID, ApiError, check_declared_length, id_field, not_found, read_field, read_part
from store import now_iso

SCHEMA = """
CREATE TABLE IF NOT EXISTS documents (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    conversation_id INTEGER REFERENCES conversations(id) ON DELETE CASCADE,
    filename TEXT NOT NULL,
    content_type TEXT NOT NULL,
    data BLOB NOT NULL,
    analyses INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL
);
"""
MAX_UPLOAD_BYTES = 20 * 1024 * 1024
FAILURE_RE = re.compile(r"fail-(\d{3})-([A-Z]+_\d{4})")


def _user(request):
    return request.app["auth"].current_user(request)


def _path_id(request, name):
    text = request.match_info[name]
    if len(text) > 20 or int(text) > MAX_ID:
        raise not_found("RES_2001", "item")
    return int(text)


def _conversation(request, user, conv_id):
    conv = request.app["store"].conversation(user["id"], conv_id)
    if not conv:
        raise not_found("CHAT_6001", "conversation")
    return conv


def _chosen_failure(filename):
    match = FAILURE_RE.match(filename)
    if match:
        status = int(match.group(1))
        if 400 <= status <= 599:
            raise ApiError(status, match.group(2), f"upload refused on request by the file name ({status})")


async def upload(request):
    user = _user(request)
    too_large = ApiError(413, "DOC_7009", "the file is too large", limit_mb=MAX_UPLOAD_BYTES // (1024 * 1024))
    check_declared_length(request, MAX_UPLOAD_BYTES, too_large)
    reader = await request.multipart()
    filename, content_type, data, fields = None, "application/octet-stream", b"", {}
    async for part in reader:
        if part.name == "file":
            filename = part.filename or "upload"
            content_type = part.headers.get("Content-Type", content_type)
            data = await read_part(part, MAX_UPLOAD_BYTES, too_large)
        elif part.name:
            fields[part.name] = (await read_field(part))[:100]
    if filename is None:
        raise ApiError(400, "VAL_3001", "missing field: file", field="file")
    filename = filename.replace("\\", "/").rsplit("/", 1)[-1][:255] or "upload"
    conv_id = None
    if fields.get("conversation_id"):
        text = fields["conversation_id"].strip()
        conv_id = id_field({"conversation_id": text}, "conversation_id")
        _conversation(request, user, conv_id)
    _chosen_failure(filename)
    store = request.app["store"]
    cur = store.db.execute(
        "INSERT INTO documents (user_id, conversation_id, filename, content_type, data, created_at)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        (user["id"], conv_id, filename, content_type[:100], data, now_iso()),
    )
    if filename.startswith("fail-nodoc"):
        return web.json_response({"success": True, "filename": filename})
    return web.json_response({"success": True, "document_id": cur.lastrowid, "filename": filename, "size": len(data)})


async def attachments(request):
    user = _user(request)
    conv = _conversation(request, user, _path_id(request, "conv_id"))
    rows = request.app["store"]._all(
        "SELECT id, filename, filename AS original_name, length(data) AS size, created_at FROM documents"
        " WHERE user_id = ? AND conversation_id = ? ORDER BY id",
        user["id"],
        conv["id"],
    )
    return web.json_response(rows)


def _document(request, user):
    row = request.app["store"]._one(
        "SELECT * FROM documents WHERE id = ? AND user_id = ?", _path_id(request, "doc_id"), user["id"]
    )
    if not row:
        raise not_found("DOC_7001", "document")
    return row


async def download(request):
    row = _document(request, _user(request))
    quoted = row["filename"].replace('"', "")
    return web.Response(
        body=row["data"],
        content_type="application/octet-stream",
        headers={"Content-Disposition": f'attachment; filename="{quoted}"'},
    )


async def reanalyze(request):
    user = _user(request)
    row = _document(request, user)
    request.app["store"].db.execute("UPDATE documents SET analyses = analyses + 1 WHERE id = ?", (row["id"],))
    return web.json_response({"success": True, "document_id": row["id"], "analyses": row["analyses"] + 1})


async def compress(request):
    user = _user(request)
    conv = _conversation(request, user, _path_id(request, "conv_id"))
    engine = request.app["engine"]
    if conv["id"] in engine.busy_conversations:
        raise ApiError(409, "CHAT_BUSY", "the conversation has an answer in progress")
    engine.compressions[conv["id"]] = engine.compressions.get(conv["id"], 0) + 1
    model = request.query.get("model", "").strip()[:200] or engine.script.model
    return web.json_response({"success": True, "context_stats": engine.context_stats(conv["id"], model)})


def add_routes(app):
    app["store"].db.executescript(SCHEMA)
    r = app.router
    r.add_post("/api/documents/upload", upload)
    conv = "/api/conversations/{conv_id:\\d+}"
    r.add_get(conv + "/attachments", attachments)
    r.add_post(conv + "/compress", compress)
    r.add_get("/api/attachments/{doc_id:\\d+}/download", download)
    r.add_post("/api/attachments/{doc_id:\\d+}/reanalyze", reanalyze)
