"""Content search over the authorised folders.

The walk runs in a child process (`workstation_search_walk.py`) so that a
pathological regular expression cannot hold the server: the child gets a wall
clock, a result cap, a file-count cap and an output cap, and is killed when
its time is up; what it found by then is answered with `truncated`.
"""

import asyncio
import json
import os
import re
import signal
import sys
import time
from pathlib import Path

from aiohttp import web

from errors import ApiError, bad_format, json_body
from workstation_roots import confine, current_user

WALKER = Path(__file__).resolve().parent / "workstation_search_walk.py"
MAX_RESULTS = 1000
TIME_CAP_S = 10.0
OUTPUT_CAP = 8 * 1024 * 1024


async def _run_child(job, time_cap_s):
    proc = await asyncio.create_subprocess_exec(
        sys.executable,
        "-I",
        str(WALKER),
        stdin=asyncio.subprocess.PIPE,
        stdout=asyncio.subprocess.PIPE,
        stderr=asyncio.subprocess.DEVNULL,
        start_new_session=True,
    )
    proc.stdin.write(json.dumps(job).encode())
    proc.stdin.close()
    results, truncated, size = [], False, 0
    deadline = time.monotonic() + time_cap_s
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                truncated = True
                break
            try:
                line = await asyncio.wait_for(proc.stdout.readline(), left)
            except asyncio.TimeoutError:
                truncated = True
                break
            if not line:
                break
            size += len(line)
            if size > OUTPUT_CAP:
                truncated = True
                break
            record = json.loads(line)
            if record.get("truncated"):
                truncated = True
            else:
                results.append(record)
    finally:
        if proc.returncode is None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        await proc.wait()
    return results, truncated


def _bool(body, name):
    value = body.get(name, False)
    if not isinstance(value, bool):
        raise bad_format(name, "true or false")
    return value


async def search_content(request):
    user = current_user(request)
    body = await json_body(request)
    query = body.get("query")
    if not isinstance(query, str) or not query.strip() or len(query) > 1000:
        raise bad_format("query", "a non-empty text of at most 1000 characters")
    regex = _bool(body, "regex")
    case_sensitive = _bool(body, "case_sensitive")
    if regex:
        try:
            re.compile(query)
        except re.error as err:
            raise ApiError(400, "VAL_3002", f"invalid regular expression: {err}", field="query") from None
    paths = body.get("paths")
    if not isinstance(paths, list) or not paths or len(paths) > 50:
        raise bad_format("paths", "a list of 1 to 50 paths")
    # Every path is checked; one outside the authorised folders refuses the search.
    confined = [str(confine(request.app, user, p, "paths")) for p in paths]
    pattern = body.get("file_pattern") or ""
    if not isinstance(pattern, str) or len(pattern) > 500:
        raise bad_format("file_pattern", "comma-separated file patterns")
    try:
        max_results = max(1, min(MAX_RESULTS, int(body.get("max_results", 200))))
        context_lines = max(0, min(5, int(body.get("context_lines", 1))))
    except (TypeError, ValueError):
        raise bad_format("max_results", "a whole number") from None
    job = {
        "query": query,
        "regex": regex,
        "case_sensitive": case_sensitive,
        "paths": confined,
        "patterns": [p.strip() for p in pattern.split(",") if p.strip()],
        "max_results": max_results,
        "context_lines": context_lines,
    }
    started = time.monotonic()
    results, truncated = await _run_child(job, request.app["search_time_cap_s"])
    return web.json_response(
        {"results": results, "truncated": truncated, "duration_ms": int((time.monotonic() - started) * 1000)}
    )


def add_routes(app):
    app["search_time_cap_s"] = float(os.environ.get("ZORVI_DEVBACKEND_SEARCH_CAP_S", "") or TIME_CAP_S)
    app.router.add_post("/api/search/content", search_content)

