"""The realtime channel `/api/ws`: sign-in by ticket, token or the desktop token,
heartbeat, capabilities, and both chat protocols over one socket.

Nothing a client sends can end the connection: malformed frames, unknown types
and missing fields are answered with an `error` frame and the socket stays up.
"""

import asyncio
import functools
import json
import logging
import os

from aiohttp import WSMsgType, web

from chat import TurnRequest
from errors import ApiError, bad_format, missing
from frames import PROTOCOL, LegacySink, RuntimeSink

log = logging.getLogger("devbackend")

CAPABILITIES = {
    "type": "capabilities",
    "runtime_chat": PROTOCOL,
    "runtime_agent": PROTOCOL,
    "browser": {"available": False, "reason": "the development backend has no browser automation"},
}
RUNTIME_TYPES = ("runtime_chat", "runtime_agent", "runtime_cancel", "runtime_approval")


def legacy_only():
    """`ZORVI_DEVBACKEND_LEGACY_ONLY=1`: announce no runtime protocol and refuse its frames."""
    return os.environ.get("ZORVI_DEVBACKEND_LEGACY_ONLY", "").strip() == "1"


def websocket_refused():
    """`ZORVI_DEVBACKEND_NO_WEBSOCKET=1`: refuse every socket, so the interface falls back to HTTP."""
    return os.environ.get("ZORVI_DEVBACKEND_NO_WEBSOCKET", "").strip() == "1"


def capabilities():
    if legacy_only():
        return {"type": "capabilities", "runtime_chat": None, "runtime_agent": None, "browser": CAPABILITIES["browser"]}
    return CAPABILITIES


async def send_to_user(app, user_id, obj):
    """One frame on every open socket of the user (main window, orb and quick-action listen alike)."""
    for conn in list(app["connections"]):
        if conn.user is not None and conn.user["id"] == user_id:
            await conn.send(obj)


def _text(frame, name):
    value = frame.get(name)
    if value is None:
        raise missing(name)
    if not isinstance(value, str) or not value:
        raise bad_format(name, "non-empty text")
    return value


class Connection:
    def __init__(self, app, ws, user):
        self.app = app
        self.ws = ws
        self.user = user
        self.turns = {}  # runtime turn id -> task
        self.legacy = set()  # legacy answer tasks

    @property
    def approvals(self):
        """Approval id -> (turn id, future), shared by the user's sockets: any window may answer."""
        return self.app["runtime_approvals"].setdefault(self.user["id"], {})

    async def send(self, obj):
        """Answers whether the frame went out."""
        if self.ws.closed:
            return False
        try:
            await self.ws.send_str(json.dumps(obj, ensure_ascii=False))
        except (ConnectionError, RuntimeError):
            return False
        return True

    async def send_answer(self, obj):
        await send_to_user(self.app, self.user["id"], obj)

    async def send_error(self, code, message):
        await self.send({"type": "error", "error": code, "message": message})

    async def handle(self, data):
        try:
            frame = json.loads(data)
        except (ValueError, RecursionError):  # deep nesting overflows the parser
            await self.send_error("VAL_3002", "the message is not valid JSON")
            return
        if not isinstance(frame, dict) or not isinstance(frame.get("type"), str):
            await self.send_error("VAL_3001", "a message is a JSON object with a text type")
            return
        kind = frame["type"]
        if kind == "ping":
            await self.send({"type": "pong"})
            return
        if kind == "pong":
            return
        if kind == "init":
            await self.init(frame)
            return
        if self.user is None:
            await self.send_error("AUTH_1002", "sign-in required: send init with a valid token")
            return
        handler = {
            "runtime_chat": self.runtime_chat,
            "runtime_agent": self.runtime_chat,
            "runtime_cancel": self.runtime_cancel,
            "runtime_approval": self.runtime_approval,
            "chat": self.legacy_chat,
            "stop": self.legacy_stop,
        }.get(kind)
        if handler is None and kind in self.app["ws_handlers"]:
            # Message types that other modules register (voice, …): handler(connection, frame).
            handler = functools.partial(self.app["ws_handlers"][kind], self)
        if handler is None or (legacy_only() and kind in RUNTIME_TYPES):
            await self.send_error("VAL_3002", f"unknown message type: {kind[:50]}")
            return
        try:
            await handler(frame)
        except ApiError as err:
            await self.send_error(err.code, err.message)
        except Exception:  # one bad frame must not end the connection
            log.exception("realtime message %s failed", kind)
            await self.send_error("SRV_9001", "the server could not handle this message")

    async def init(self, frame):
        token = frame.get("token")
        if token is None and self.app["auth"].is_desktop_token(frame.get("desktop_token")):
            self.user = self.app["auth"].local_admin
        elif token is not None:
            user = self.app["auth"].user_for_token(token) if isinstance(token, str) else None
            if user is None:
                await self.send_error("AUTH_1002", "the session has expired or the token is invalid")
                return
            self.user = user
        if self.user is None:
            await self.send_error("AUTH_1002", "sign-in required")
            return
        await self.send(capabilities())

    async def runtime_chat(self, frame):
        turn_id = _text(frame, "turn_id")
        if turn_id in self.turns:
            raise ApiError(409, "VAL_3002", "this turn id is already in use", field="turn_id")
        sink = RuntimeSink(self.send_answer, turn_id, self.approvals)
        try:
            if frame["type"] == "runtime_agent" and not isinstance(frame.get("agent"), dict):
                raise missing("agent")
            request = TurnRequest(frame, need_turn_id=True)
        except ApiError as err:
            await sink.failed(err.code, err.message)
            return
        task = asyncio.create_task(self.app["engine"].run_turn(self.user, request, sink))
        self.turns[turn_id] = task
        task.add_done_callback(lambda _: self.turns.pop(turn_id, None))
        # Let the turn begin before the next frame is read: a task cancelled before
        # its first step ends silently, and a cancel sent right behind the chat
        # would then leave the interface waiting for a result that never comes.
        await asyncio.sleep(0)

    async def runtime_cancel(self, frame):
        turn_id = _text(frame, "turn_id")
        task = self.turns.get(turn_id)
        if task is None:
            # A cancel that crossed the turn's end; there is nothing left to stop.
            log.info("cancel for a turn that is not running: %s", turn_id[:50])
            return
        task.cancel()

    async def runtime_approval(self, frame):
        turn_id = _text(frame, "turn_id")
        approval_id = _text(frame, "approval_id")
        if not isinstance(frame.get("allowed"), bool):
            raise bad_format("allowed", "true or false")
        turn_of_approval, decision = self.approvals.get(approval_id, (None, None))
        if decision is None or turn_of_approval != turn_id:
            # Expired or already answered: the turn has moved on without it.
            log.info("answer for an approval that is not pending: %s", approval_id[:50])
            return
        if not decision.done():
            decision.set_result(frame["allowed"])

    async def legacy_chat(self, frame):
        request = TurnRequest(frame)
        sink = LegacySink(self.send_answer, request.approval_mode, self.app["legacy_approvals"], self.user["id"])
        task = asyncio.create_task(self.app["engine"].run_turn(self.user, request, sink))
        self.legacy.add(task)
        task.add_done_callback(self.legacy.discard)

    async def legacy_stop(self, frame):
        for task in list(self.legacy):
            task.cancel()

    async def close(self):
        for hook in self.app["ws_close_hooks"]:
            await hook(self)
        tasks = [*self.turns.values(), *self.legacy]
        for task in tasks:
            task.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)


async def websocket(request):
    app = request.app
    auth = app["auth"]
    if websocket_refused():
        raise ApiError(503, "SRV_9002", "the realtime channel is switched off")
    origin = request.headers.get("Origin")
    if origin and not auth.is_allowed_origin(origin):
        raise ApiError(403, "AUTH_1003", "this origin may not open the realtime channel")
    user = None
    ticket = request.query.get("ticket")
    if ticket:
        user = auth.redeem_ticket(ticket)
    ws = web.WebSocketResponse(max_msg_size=4 * 1024 * 1024)
    await ws.prepare(request)
    conn = Connection(app, ws, user)
    app["connections"].add(conn)
    try:
        async for msg in ws:
            if msg.type == WSMsgType.TEXT:
                await conn.handle(msg.data)
            elif msg.type == WSMsgType.BINARY:
                await conn.send_error("VAL_3002", "binary messages are not understood")
    finally:
        app["connections"].discard(conn)
        await conn.close()
    return ws


async def close_all(app):
    for conn in list(app["connections"]):
        await conn.close()
        await conn.ws.close(code=1001, message=b"server shutdown")


def add_routes(app):
    app["connections"] = set()
    app["runtime_approvals"] = {}
    app.setdefault("ws_handlers", {})  # message type -> async handler(connection, frame)
    app.setdefault("ws_close_hooks", [])  # async hook(connection), run when a socket goes away
    app.router.add_get("/api/ws", websocket)
    app.on_shutdown.append(close_all)
