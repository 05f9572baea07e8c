"""The folders a user has authorised for the workstation, and the one rule that
confines every file, Git and search path to them.

A path is checked after resolving `..` and every symbolic link, so a link
inside a root that points elsewhere is outside. Relative paths are read
against the user's sandbox folder. Only loopback peers with a signed-in user
reach these endpoints, as for code runs.
"""

import os
from pathlib import Path

from aiohttp import web

from errors import ApiError, bad_format, json_body

LOOPBACK = {"127.0.0.1", "::1", "::ffff:127.0.0.1"}
MAX_ALLOWED_PATHS = 50
MAX_PATH_CHARS = 4096
ACCESS_LEVELS = ("read", "write", "full")

SCHEMA = """
CREATE TABLE IF NOT EXISTS workstation_paths (
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    path TEXT NOT NULL,
    PRIMARY KEY (user_id, position)
);
CREATE TABLE IF NOT EXISTS workstation_access (
    user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    level TEXT NOT NULL
);
"""


def forbidden(message="the path lies outside every authorised folder"):
    return ApiError(403, "RES_2002", message)


def _db(app):
    return app["store"].db


def current_user(request):
    if request.remote not in LOOPBACK:
        raise forbidden("file access is only accepted from this machine")
    return request.app["auth"].current_user(request)


def sandbox_dir(app, user):
    folder = app["settings"].data_dir / "workstation" / str(int(user["id"])) / "sandbox"
    folder.mkdir(parents=True, exist_ok=True)
    return Path(os.path.realpath(folder))


def stored_paths(app, user):
    rows = _db(app).execute(
        "SELECT path FROM workstation_paths WHERE user_id = ? ORDER BY position", (user["id"],)
    ).fetchall()
    return [r["path"] for r in rows]


def absolute(entered):
    return Path(os.path.realpath(os.path.expanduser(entered)))


def roots(app, user):
    """The sandbox folder, then every authorised path that exists (a folder, or a single file), all resolved."""
    found = [sandbox_dir(app, user)]
    for entered in stored_paths(app, user):
        path = absolute(entered)
        if path.exists() and path not in found:
            found.append(path)
    return found


def _text_path(value, field):
    if not isinstance(value, str) or not value.strip():
        raise bad_format(field, "a path")
    if len(value) > MAX_PATH_CHARS or "\x00" in value:
        raise bad_format(field, "a path")
    return value


def confine(app, user, value, field="path"):
    """The resolved path inside an authorised root, or a 403."""
    text = _text_path(value, field)
    base = sandbox_dir(app, user)
    joined = Path(os.path.expanduser(text))
    if not joined.is_absolute():
        joined = base / joined
    resolved = Path(os.path.realpath(joined))
    for root in roots(app, user):
        if resolved == root or root in resolved.parents:
            return resolved
    raise forbidden()


def _listing(app, user):
    entries = []
    for entered in stored_paths(app, user):
        path = absolute(entered)
        entries.append({"path": entered, "abs": str(path), "exists": path.exists()})
    return {"sandbox_dir": str(sandbox_dir(app, user)), "allowed_paths": entries}


def _needs_confirmation(path):
    """The file system's root and the whole home folder expose the disk."""
    home = absolute("~")
    return path == Path(path.anchor) or path == home


async def get_allowed(request):
    user = current_user(request)
    return web.json_response(_listing(request.app, user))


async def put_allowed(request):
    user = current_user(request)
    body = await json_body(request)
    wanted = body.get("allowed_paths")
    if not isinstance(wanted, list) or len(wanted) > MAX_ALLOWED_PATHS:
        raise bad_format("allowed_paths", f"a list of at most {MAX_ALLOWED_PATHS} paths")
    cleaned = []
    confirmed = request.headers.get("X-Confirm-Action", "").lower() == "true"
    previous = set(stored_paths(request.app, user))
    for value in wanted:
        text = _text_path(value, "allowed_paths").strip()
        if not os.path.isabs(os.path.expanduser(text)):
            raise bad_format("allowed_paths", "absolute paths")
        if text not in previous and _needs_confirmation(absolute(text)) and not confirmed:
            raise ApiError(
                409,
                "FILE_7002",
                "authorising this folder exposes the whole disk or home folder; confirm it first",
                path=text,
            )
        if text not in cleaned:
            cleaned.append(text)
    db = _db(request.app)
    with db:
        db.execute("DELETE FROM workstation_paths WHERE user_id = ?", (user["id"],))
        db.executemany(
            "INSERT INTO workstation_paths (user_id, position, path) VALUES (?, ?, ?)",
            [(user["id"], i, p) for i, p in enumerate(cleaned)],
        )
    return web.json_response(_listing(request.app, user))


async def access_level(request):
    user = current_user(request)
    if user.get("role") != "admin":
        raise forbidden("only administrators set access levels")
    body = await json_body(request)
    target = body.get("user_id")
    level = body.get("level")
    if level not in ACCESS_LEVELS:
        raise bad_format("level", "one of " + ", ".join(ACCESS_LEVELS))
    if isinstance(target, bool) or not isinstance(target, (int, str)) or str(target).strip() == "":
        raise bad_format("user_id", "a user id")
    row = _db(request.app).execute(
        "SELECT id FROM users WHERE id = ? OR username = ?", (str(target), str(target))
    ).fetchone()
    # Never a fall-back user: an unknown one is refused.
    if row is None:
        raise ApiError(404, "RES_2001", "user not found")
    db = _db(request.app)
    with db:
        db.execute(
            "INSERT INTO workstation_access (user_id, level) VALUES (?, ?) "
            "ON CONFLICT(user_id) DO UPDATE SET level = excluded.level",
            (row["id"], level),
        )
    return web.json_response({"user_id": row["id"], "level": level})


def add_routes(app):
    app["store"].db.executescript(SCHEMA)
    app.router.add_get("/api/files/allowed-paths", get_allowed)
    app.router.add_put("/api/files/allowed-paths", put_allowed)
    app.router.add_post("/api/files/access-level", access_level)
