"""Installed plug-ins: a catalogue table the development backend starts with."""

import json

from aiohttp import web

SCHEMA = """
CREATE TABLE IF NOT EXISTS plugins (
    name TEXT PRIMARY KEY,
    display_name TEXT NOT NULL,
    description TEXT NOT NULL,
    version TEXT NOT NULL,
    category TEXT NOT NULL,
    icon TEXT NOT NULL,
    enabled INTEGER NOT NULL,
    permissions TEXT NOT NULL
);
"""

BUILT_IN = [
    ("web_search", "Web Search", "Searches the web (simulated here: no request leaves the machine).", "1.2.0",
     "search", "🔎", 1, ["network"]),
    ("calculator", "Calculator", "Evaluates arithmetic expressions.", "1.0.3", "utility", "🧮", 1, []),
    ("weather", "Weather", "Reports the weather for a place (simulated).", "0.9.1", "utility", "⛅", 0,
     ["network"]),
]


def _row(row):
    item = dict(row)
    item["enabled"] = bool(item["enabled"])
    item["permissions"] = json.loads(item["permissions"])
    return item


async def list_plugins(request):
    request.app["auth"].current_user(request)
    rows = request.app["store"].db.execute("SELECT * FROM plugins ORDER BY name").fetchall()
    return web.json_response([_row(r) for r in rows])


def add_routes(app):
    db = app["store"].db
    db.executescript(SCHEMA)
    db.executemany(
        "INSERT OR IGNORE INTO plugins VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        [(*p[:7], json.dumps(p[7])) for p in BUILT_IN],
    )
    app.router.add_get("/api/plugins", list_plugins)
