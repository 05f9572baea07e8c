"""Files of the workstation: listing, reading, writing, renaming and deleting
under the user's authorised folders, and a log of the changes made here.

Every path goes through `workstation_roots.confine` first; blocking file work
runs in a worker thread so the event loop keeps serving.
"""

import asyncio
import os
import shutil
import time
from datetime import datetime, timezone

from aiohttp import web

from errors import ApiError, bad_format, json_body
from workstation_roots import confine, current_user, forbidden, roots, sandbox_dir

MAX_READ_BYTES = 8 * 1024 * 1024
MAX_WRITE_CHARS = 8 * 1024 * 1024
MAX_LIST_ENTRIES = 20_000
HISTORY_KEPT = 200


def _iso(seconds):
    return datetime.fromtimestamp(seconds, timezone.utc).isoformat(timespec="seconds")


def _list(folder):
    if not folder.exists():
        raise ApiError(404, "RES_2001", "folder not found")
    if not folder.is_dir():
        raise ApiError(404, "RES_2001", "the path is a file, not a folder")
    entries = []
    with os.scandir(folder) as it:
        for entry in it:
            try:
                info = entry.stat(follow_symlinks=True)
                is_dir = entry.is_dir(follow_symlinks=True)
            except OSError:
                continue  # a dangling link
            entries.append(
                {
                    "name": entry.name,
                    "path": str(folder / entry.name),
                    "is_directory": is_dir,
                    "size": 0 if is_dir else info.st_size,
                    "modified_at": _iso(info.st_mtime),
                }
            )
            if len(entries) >= MAX_LIST_ENTRIES:
                break
    entries.sort(key=lambda e: (not e["is_directory"], e["name"].lower()))
    return entries


def _record(app, user, operation, path, extra=None):
    log = app["workstation_history"].setdefault(user["id"], [])
    log.append({"operation": operation, "path": str(path), "timestamp": time.time(), **(extra or {})})
    del log[:-HISTORY_KEPT]


def _query_path(request, required=True):
    value = request.query.get("path")
    if value is None or not value.strip():
        if required:
            raise bad_format("path", "a path")
        return None
    return value


async def browse(request):
    user = current_user(request)
    value = _query_path(request, required=False)
    folder = confine(request.app, user, value) if value else sandbox_dir(request.app, user)
    return web.json_response(await asyncio.to_thread(_list, folder))


async def list_sandbox(request):
    user = current_user(request)
    value = _query_path(request, required=False)
    base = sandbox_dir(request.app, user)
    folder = confine(request.app, user, value) if value else base
    if folder != base and base not in folder.parents:
        raise forbidden("the path lies outside the sandbox folder")
    return web.json_response({"sandbox_dir": str(base), "files": await asyncio.to_thread(_list, folder)})


def _read(path):
    if not path.exists():
        raise ApiError(404, "RES_2001", "file not found")
    if path.is_dir():
        raise ApiError(400, "VAL_3002", "the path is a folder")
    size = path.stat().st_size
    if size > MAX_READ_BYTES:
        raise ApiError(413, "VAL_3003", f"the file is larger than {MAX_READ_BYTES} bytes")
    return path.read_bytes().decode("utf-8", "replace"), size


async def content(request):
    user = current_user(request)
    path = confine(request.app, user, _query_path(request))
    text, size = await asyncio.to_thread(_read, path)
    return web.json_response({"path": str(path), "content": text, "size": size})


def _write(path, text):
    if path.is_dir():
        raise ApiError(400, "VAL_3002", "the path is a folder")
    path.parent.mkdir(parents=True, exist_ok=True)
    # Written beside it and moved into place: a failed write never leaves half a file.
    tmp = path.with_name(f".{path.name}.zorvi-{os.getpid()}.tmp")
    tmp.write_text(text, encoding="utf-8", newline="")
    os.replace(tmp, path)
    return path.stat().st_size


async def write(request):
    user = current_user(request)
    body = await json_body(request)
    path = confine(request.app, user, body.get("path"))
    text = body.get("content")
    if not isinstance(text, str):
        raise bad_format("content", "text")
    if len(text) > MAX_WRITE_CHARS:
        raise ApiError(413, "VAL_3003", "the content is too large")
    size = await asyncio.to_thread(_write, path, text)
    _record(request.app, user, "write", path, {"size": size})
    return web.json_response({"success": True, "path": str(path), "size": size})


def _delete(path, recursive):
    if not path.exists() and not path.is_symlink():
        raise ApiError(404, "RES_2001", "file not found")
    if path.is_dir() and not path.is_symlink():
        if recursive:
            shutil.rmtree(path)
        else:
            try:
                path.rmdir()
            except OSError:
                raise ApiError(409, "FILE_7001", "the folder is not empty") from None
    else:
        path.unlink()


async def delete(request):
    user = current_user(request)
    body = await json_body(request)
    path = confine(request.app, user, body.get("path"))
    if path in roots(request.app, user):
        raise forbidden("an authorised folder itself cannot be deleted here")
    await asyncio.to_thread(_delete, path, body.get("recursive") is True)
    _record(request.app, user, "delete", path)
    return web.json_response({"success": True, "path": str(path)})


def _rename(old, new):
    if not old.exists():
        raise ApiError(404, "RES_2001", "file not found")
    if new.exists():
        raise ApiError(409, "RES_2003", "a file of that name already exists")
    new.parent.mkdir(parents=True, exist_ok=True)
    os.rename(old, new)


async def rename(request):
    user = current_user(request)
    body = await json_body(request)
    old = confine(request.app, user, body.get("old_path"), "old_path")
    new = confine(request.app, user, body.get("new_path"), "new_path")
    if old in roots(request.app, user):
        raise forbidden("an authorised folder itself cannot be renamed here")
    await asyncio.to_thread(_rename, old, new)
    _record(request.app, user, "rename", new, {"old_path": str(old)})
    return web.json_response({"success": True, "old_path": str(old), "new_path": str(new)})


async def check(request):
    user = current_user(request)
    body = await json_body(request)
    mode = body.get("mode", "read")
    if mode not in ("read", "write"):
        raise bad_format("mode", "read or write")
    try:
        path = confine(request.app, user, body.get("path"))
    except ApiError as err:
        if err.status != 403:
            raise
        return web.json_response({"allowed": False, "mode": mode, "reason": err.message})
    return web.json_response({"allowed": True, "mode": mode, "path": str(path), "exists": path.exists()})


async def history(request):
    user = current_user(request)
    try:
        limit = max(1, min(HISTORY_KEPT, int(request.query.get("limit", "50"))))
    except ValueError:
        raise bad_format("limit", "a whole number") from None
    log = request.app["workstation_history"].get(user["id"], [])
    return web.json_response({"history": list(reversed(log[-limit:]))})


async def scan(request):
    """Which of the given paths (or path-like lines of a text) the user may read."""
    user = current_user(request)
    body = await json_body(request)
    paths = body.get("paths")
    if paths is None:
        text = body.get("content")
        if not isinstance(text, str):
            raise bad_format("content", "text")
        paths = [line.strip() for line in text.splitlines() if line.strip()][:500]
    if not isinstance(paths, list) or not all(isinstance(p, str) for p in paths):
        raise bad_format("paths", "a list of paths")
    results = []
    for value in paths[:500]:
        try:
            path = confine(request.app, user, value)
            results.append({"path": value, "allowed": True, "abs": str(path), "exists": path.exists()})
        except ApiError:
            results.append({"path": value, "allowed": False})
    return web.json_response({"results": results})


async def workspace_context(request):
    """The interface's working context, kept per user for the assistant to read."""
    user = current_user(request)
    if user.get("role") != "admin":
        raise forbidden("the workspace context is reported by administrators only")
    body = await json_body(request)
    files = body.get("open_files", [])
    if not isinstance(files, list) or not all(isinstance(f, str) for f in files):
        raise bad_format("open_files", "a list of paths")
    context = {
        "open_files": files[:200],
        "active_file": body.get("active_file") if isinstance(body.get("active_file"), str) else None,
        "git_branch": body.get("git_branch") if isinstance(body.get("git_branch"), str) else None,
        "git_changes": body.get("git_changes") if isinstance(body.get("git_changes"), int) else 0,
        "recent_search": body.get("recent_search") if isinstance(body.get("recent_search"), str) else None,
        "received_at": time.time(),
    }
    request.app["workspace_context"][user["id"]] = context
    return web.json_response({"success": True})


def add_routes(app):
    app["workstation_history"] = {}
    app.router.add_get("/api/files/browse", browse)
    app.router.add_get("/api/files/sandbox", list_sandbox)
    app.router.add_get("/api/files/content", content)
    app.router.add_post("/api/files/write", write)
    app.router.add_post("/api/files/delete", delete)
    app.router.add_post("/api/files/rename", rename)
    app.router.add_post("/api/files/check", check)
    app.router.add_post("/api/files/scan", scan)
    app.router.add_get("/api/files/history", history)
    app["workspace_context"] = {}
    app.router.add_post("/api/consciousness/workspace-context", workspace_context)
