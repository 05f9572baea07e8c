"""External agent engines the agent configuration may choose: found on this machine's PATH."""

import os
import shutil

from aiohttp import web

from accounts import require_role

# id, display name, executable, whether it can write to a workspace
KNOWN = [
    ("claude_code", "Claude Code", "claude", True),
    ("codex", "Codex CLI", "codex", True),
    ("gemini", "Gemini CLI", "gemini", False),
]


async def drivers(request):
    require_role(request, "admin")
    enabled = os.environ.get("ZORVI_DEVBACKEND_AGENT_DRIVERS", "1") != "0"
    listed = [
        {"id": ident, "display_name": name, "available": shutil.which(exe) is not None, "version": None,
         "supports_write": writes}
        for ident, name, exe, writes in KNOWN
    ]
    return web.json_response({"enabled": enabled, "drivers": listed})


def add_routes(app):
    app.router.add_get("/api/agent/drivers", drivers)
