"""How a turn is framed on the wire: the `runtime.v1` protocol and the legacy chat protocol.

Both sinks receive the same calls from the turn runner (chat.Engine.run_turn).
`send` is an async callable that delivers one JSON object and never raises.
"""

import asyncio
import json
import time
import uuid

PROTOCOL = "runtime.v1"


class RuntimeSink:
    def __init__(self, send, turn_id, approvals):
        self.send = send
        self.turn_id = turn_id
        self.approvals = approvals  # approval id -> (turn id, future), shared by the connection
        self.conversation_id = None

    async def _event(self, event):
        frame = {"type": "runtime_event", "protocol": PROTOCOL, "turn_id": self.turn_id}
        if self.conversation_id is not None:
            frame["conversation_id"] = self.conversation_id
        frame["event"] = event
        await self.send(frame)

    async def notice(self, subtype, payload):
        await self._event({"type": "notice", "subtype": subtype, "payload": payload})

    async def started(self, conv_id, created):
        await self.notice("runtime_started", {"turn_id": self.turn_id, "conversation_id": conv_id})

    async def persisted(self, user_message_id):
        await self.notice(
            "message_persisted", {"conversation_id": self.conversation_id, "user_message_id": user_message_id}
        )

    async def tool_call(self, name, call_id, args):
        await self._event(
            {"type": "tool_call", "name": name, "call_id": call_id, "status": "running", "timestamp": time.time(), "args": args}
        )

    async def approve(self, tool, call_id, args, timeout_s):
        approval_id = f"appr_{uuid.uuid4().hex[:12]}"
        decision = asyncio.get_running_loop().create_future()
        self.approvals[approval_id] = (self.turn_id, decision)
        try:
            await self._event(
                {
                    "type": "approval_request",
                    "approval_id": approval_id,
                    "turn_id": self.turn_id,
                    "name": tool["name"],
                    "args": args,
                    "timeout_s": timeout_s,
                }
            )
            allowed = await asyncio.wait_for(decision, timeout_s)
        except asyncio.TimeoutError:
            return False, "the approval timed out"
        finally:
            self.approvals.pop(approval_id, None)
        return (True, "") if allowed else (False, "denied by the user")

    async def tool_result(self, name, call_id, status, result, duration_ms):
        await self._event(
            {
                "type": "tool_result",
                "name": name,
                "call_id": call_id,
                "status": status,
                "timestamp": time.time(),
                "duration_ms": duration_ms,
                "result": result,
            }
        )

    async def tool_denied(self, name, call_id, reason, duration_ms):
        await self._event(
            {
                "type": "tool_denied",
                "name": name,
                "call_id": call_id,
                "status": "denied",
                "timestamp": time.time(),
                "duration_ms": duration_ms,
                "reason": reason,
            }
        )

    async def text(self, piece):
        await self._event({"type": "text", "text": piece})

    async def agent_step(self, agent_id, step, progress):
        step = {"action": "", "thought": "", "observation": "", "action_input": None, **step, "agent_progress": progress}
        await self._event({"type": "text", "text": "", "agent_id": agent_id, "agent_step": step, "agent_progress": progress})

    async def _result(self, subtype, text, model, usage, **extra):
        event = {
            "type": "result",
            "subtype": subtype,
            "is_error": subtype == "error",
            "result": text,
            "model": model,
            "conv_id": self.conversation_id,
            "usage": {"input_tokens": 0, "output_tokens": 0, "cached_tokens": 0, **usage},
        }
        event.update(extra)
        await self._event(event)

    async def result(self, text, model, message_id, usage, context_stats, duration_ms):
        await self._result(
            "success",
            text,
            model,
            usage,
            cost_usd=0.0,
            duration_ms=duration_ms,
            context_stats=context_stats,
            message_id=message_id,
        )

    async def cancelled(self, text, model, duration_ms):
        await self._result("cancelled", text, model, {}, cost_usd=0.0, duration_ms=duration_ms)

    async def failed(self, code, message):
        await self._result("error", message, "", {}, error=code)


class LegacySink:
    """The older protocol: `typing`, `chunk`, `tool_call`, `done`, `error` (WebSocket or server-sent events).

    Its tool approvals go to the interface's approval queue (`approval_request` with a `rid`) and come
    back over HTTP (`/api/approvals/{rid}/approve` or `/reject`), so they work on either transport.
    """

    def __init__(self, send, approval_mode, approvals, user_id):
        self.send = send
        self.approval_mode = approval_mode
        self.approvals = approvals  # rid -> (user id, future), shared by the whole service
        self.user_id = user_id
        self.conversation_id = None

    async def started(self, conv_id, created):
        await self.send({"type": "typing", "is_typing": True, "conversation_id": conv_id})
        if created:
            await self.send({"type": "conversation_created", "conversation_id": conv_id})

    async def persisted(self, user_message_id):
        pass

    async def tool_call(self, name, call_id, args):
        await self.send(
            {
                "type": "tool_call",
                "tool": name,
                "status": "running",
                "rid": call_id,
                "call_id": call_id,
                "params_preview": json.dumps(args, ensure_ascii=False)[:200],
                "timestamp": time.time(),
            }
        )

    async def approve(self, tool, call_id, args, timeout_s):
        if self.approval_mode == "auto-all":
            return True, ""
        rid = uuid.uuid4().hex[:12]
        decision = asyncio.get_running_loop().create_future()
        self.approvals[rid] = (self.user_id, decision)
        try:
            await self.send(
                {
                    "type": "approval_request",
                    "rid": rid,
                    "tool_type": tool.get("approval_type", "code-exec"),
                    "description": tool.get("description", tool["name"]),
                    "tool": tool["name"],
                    "detail": json.dumps(args, ensure_ascii=False, indent=2),
                }
            )
            allowed, reason = await asyncio.wait_for(decision, timeout_s)
        except asyncio.TimeoutError:
            allowed, reason = False, "the approval timed out"
        finally:
            self.approvals.pop(rid, None)
            await self.send({"type": "approval_resolved", "rid": rid})
        return (True, "") if allowed else (False, reason or "rejected by the user")

    async def tool_result(self, name, call_id, status, result, duration_ms):
        await self.send(
            {
                "type": "tool_call",
                "tool": name,
                "status": "completed" if status == "completed" else "error",
                "rid": call_id,
                "call_id": call_id,
                "result_preview": result[:200],
                "duration_ms": duration_ms,
                "timestamp": time.time(),
            }
        )

    async def tool_denied(self, name, call_id, reason, duration_ms):
        await self.tool_result(name, call_id, "error", reason, duration_ms)

    async def text(self, piece):
        await self.send({"type": "chunk", "content": piece, "conversation_id": self.conversation_id})

    async def result(self, text, model, message_id, usage, context_stats, duration_ms):
        await self.send({"type": "typing", "is_typing": False, "conversation_id": self.conversation_id})
        total = usage["input_tokens"] + usage["output_tokens"]
        await self.send(
            {
                "type": "done",
                "conversation_id": self.conversation_id,
                "message_id": message_id,
                "model": model,
                "usage": {**usage, "total_tokens": total, "cost_usd": 0.0},
                "cost_usd": 0.0,
                "duration_ms": duration_ms,
                "context_stats": context_stats,
            }
        )

    async def cancelled(self, text, model, duration_ms):
        # The interface ended the answer itself when it sent `stop`.
        pass

    async def failed(self, code, message):
        frame = {"type": "error", "error": code, "message": message}
        if self.conversation_id is not None:
            frame["conversation_id"] = self.conversation_id
        await self.send(frame)
