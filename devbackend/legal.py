"""Legal texts (privacy policy, terms of service), kept in a table as plain text sections."""

import json

from aiohttp import web

from errors import not_found

SCHEMA = """
CREATE TABLE IF NOT EXISTS legal_documents (
    kind TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    company TEXT NOT NULL,
    effective_date TEXT NOT NULL,
    last_updated TEXT NOT NULL,
    sections TEXT NOT NULL
);
"""

COMPANY = "Tavorin, LLC"
DOCUMENTS = {
    "privacy": ("Privacy Policy", "2026-01-01", "2026-01-01", [
        ("What stays on this computer", "Conversations, memories and settings are stored by the backend on "
         "this computer. Nothing is sent elsewhere unless you configure a model provider."),
        ("Model providers", "When you choose a remote model provider, the messages of a conversation are sent "
         "to that provider to produce an answer."),
        ("Your choices", "You can delete conversations and memories at any time."),
    ]),
    "terms": ("Terms of Service", "2026-01-01", "2026-01-01", [
        ("Use", "Zorvi is an assistant. Check its answers before relying on them."),
        ("Actions on your computer", "Tools that change files or control the desktop ask for your approval "
         "unless you chose an automatic approval mode."),
    ]),
}


async def document(request):
    row = request.app["store"].db.execute(
        "SELECT * FROM legal_documents WHERE kind = ?", (request.match_info["kind"],)
    ).fetchone()
    if not row:
        raise not_found("RES_2001", "document")
    answer = dict(row)
    del answer["kind"]
    answer["sections"] = json.loads(answer["sections"])
    return web.json_response(answer)


def add_routes(app):
    db = app["store"].db
    db.executescript(SCHEMA)
    for kind, (title, effective, updated, sections) in DOCUMENTS.items():
        db.execute(
            "INSERT OR IGNORE INTO legal_documents VALUES (?, ?, ?, ?, ?, ?)",
            (kind, title, COMPANY, effective, updated,
             json.dumps([{"heading": h, "content": c} for h, c in sections])),
        )
    # Public: the sign-in screen's footer may show them too.
    app.router.add_get("/api/legal/{kind}", document)
