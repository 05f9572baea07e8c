"""The error body every failing answer carries: `error` code, `message`, `params`."""

import json
import logging

from aiohttp import web

log = logging.getLogger("devbackend")


class ApiError(Exception):
    def __init__(self, status, code, message, **params):
        super().__init__(message)
        self.status = status
        self.code = code
        self.message = message
        self.params = params

    def body(self):
        body = {"error": self.code, "message": self.message}
        if self.params:
            body["params"] = self.params
        return body


def not_found(code, what):
    return ApiError(404, code, f"{what} not found")


def missing(field):
    return ApiError(400, "VAL_3001", f"missing field: {field}", field=field)


def bad_format(field, expected):
    return ApiError(400, "VAL_3002", f"{field} must be {expected}", field=field)


def error_response(err: ApiError):
    return web.json_response(err.body(), status=err.status)


async def json_body(request, *, required=True):
    """The request's JSON object; an empty body counts as {} unless the caller needs one."""
    raw = await request.read()
    if not raw.strip():
        if required:
            raise ApiError(400, "VAL_3001", "a JSON body is required")
        return {}
    try:
        body = json.loads(raw)
    except (ValueError, RecursionError):
        raise ApiError(400, "VAL_3002", "the body is not valid JSON") from None
    if not isinstance(body, dict):
        raise ApiError(400, "VAL_3002", "the body must be a JSON object")
    return body


# Room for multipart boundaries, part headers and the small fields around a file.
MULTIPART_OVERHEAD = 64 * 1024
FIELD_LIMIT = 1000


def check_declared_length(request, limit, too_large):
    """Refuses a body whose declared length is already over `limit` (plus multipart framing),
    before any of it is read."""
    length = request.content_length
    if length is not None and length > limit + MULTIPART_OVERHEAD:
        raise too_large


async def read_part(part, limit, too_large):
    """A multipart part's bytes, read in chunks with a running count: raises `too_large` as
    soon as they pass `limit`, so a large part never sits in memory whole."""
    data = bytearray()
    while chunk := await part.read_chunk(64 * 1024):
        data += chunk
        if len(data) > limit:
            raise too_large
    return bytes(data)


async def read_field(part):
    """A small text field of a multipart form."""
    too_long = ApiError(400, "VAL_3003", f"{part.name} is too long", field=part.name, limit=FIELD_LIMIT)
    return (await read_part(part, FIELD_LIMIT, too_long)).decode("utf-8", "replace")


def text_field(body, name, *, required=True, max_len=None, allow_empty=False):
    value = body.get(name)
    if value is None:
        if required:
            raise missing(name)
        return None
    if not isinstance(value, str):
        raise bad_format(name, "text")
    if not allow_empty and not value.strip():
        raise missing(name)
    if max_len is not None and len(value) > max_len:
        raise ApiError(400, "VAL_3003", f"{name} is longer than {max_len} characters", field=name, limit=max_len)
    return value


MAX_ID = 2**62  # ids above this cannot be rows (SQLite integers are 64-bit)


def id_field(body, name, *, required=False):
    """A row id: a positive integer, or the same number as decimal text."""
    value = body.get(name)
    if value is None:
        if required:
            raise missing(name)
        return None
    # Longer digit runs cannot be rows, and Python refuses to convert very long ones.
    if isinstance(value, str) and value.isascii() and value.isdigit() and len(value) <= 20:
        value = int(value)
    if isinstance(value, bool) or not isinstance(value, int) or not 0 < value <= MAX_ID:
        raise bad_format(name, "a positive integer id")
    return value


def int_field(body, name, *, required=True):
    value = body.get(name)
    if value is None:
        if required:
            raise missing(name)
        return None
    # bool is an int in Python; a JSON true is not a number here.
    if isinstance(value, bool) or not isinstance(value, int):
        raise bad_format(name, "an integer")
    return value


@web.middleware
async def error_middleware(request, handler):
    try:
        return await handler(request)
    except ApiError as err:
        return error_response(err)
    except web.HTTPException as exc:
        if not request.path.startswith("/api/") or exc.status < 400:
            raise
        code = {400: "VAL_3002", 404: "RES_2001", 413: "VAL_3003"}.get(exc.status, f"HTTP_{exc.status}")
        return error_response(ApiError(exc.status, code, exc.reason))
    except Exception:  # the service must keep answering whatever one request did
        log.exception("unhandled error on %s %s", request.method, request.path)
        return error_response(ApiError(500, "SRV_9001", "internal server error"))
