"""Chat turns: where answers come from, and the one turn runner both protocols share.

A turn resolves its conversation, persists the user message, runs a demo tool
when the message asks for one (asking for approval when the tool needs it),
streams the answer and persists it. The protocol-specific framing lives in the
sinks of realtime.py and api.py; this module only calls their methods.
"""

import asyncio
import json
import logging
import os
import platform
import re
import time
import uuid
from datetime import datetime, timezone
from pathlib import Path

import aiohttp

from errors import ApiError, bad_format, id_field, int_field, text_field

log = logging.getLogger("devbackend")

MAX_MESSAGE_CHARS = 100_000
SYSTEM_PROMPT = "You are Zorvi, a helpful desktop assistant."
ROLE_ICONS = {
    "researcher": "🔍",
    "writer": "✍️",
    "coder": "💻",
    "analyst": "📊",
    "reviewer": "🧐",
    "planner": "🗺️",
    "translator": "🌐",
}


def estimate_tokens(text):
    return max(1, len(text.encode("utf-8")) // 4) if text else 0


def ms_since(started):
    return int((time.monotonic() - started) * 1000)


def split_chunks(text):
    """Small pieces the size a model streams: a short word run with its trailing space."""
    return re.findall(r"\S{1,6}\s*|\s+", text)


class TurnRequest:
    """A chat message as either protocol sends it, checked once."""

    def __init__(self, body, *, need_turn_id=False):
        self.message = text_field(body, "message", max_len=MAX_MESSAGE_CHARS, allow_empty=True)
        if not self.message.strip():
            raise ApiError(400, "CHAT_6004", "the message is empty")
        self.conversation_id = id_field(body, "conversation_id")
        self.model_name = text_field(body, "model_name", required=False, max_len=200) or None
        turn_id = text_field(body, "turn_id", required=need_turn_id, max_len=200)
        self.turn_id = turn_id or str(uuid.uuid4())
        self.locale = text_field(body, "locale", required=False, max_len=20) or "en"
        self.approval_mode = body.get("approval_mode") if isinstance(body.get("approval_mode"), str) else "confirm"
        self.retry = body.get("retry") is True
        self.truncate_from_message_id = id_field(body, "truncate_from_message_id")
        self.truncate_from_index = int_field(body, "truncate_from_index", required=False)
        if self.truncate_from_index is not None and self.truncate_from_index < 0:
            raise bad_format("truncate_from_index", "a non-negative integer")
        agent = body.get("agent")
        if agent is not None and not isinstance(agent, dict):
            raise bad_format("agent", "an object")
        self.agent = agent


def _localised(texts, locale):
    if isinstance(texts, str):
        return texts
    return texts.get(locale) or texts.get(locale.split("-")[0]) or texts.get("en") or next(iter(texts.values()))


def _current_time():
    return datetime.now(timezone.utc).astimezone().isoformat(timespec="seconds")


def _system_info():
    return json.dumps(
        {
            "system": platform.system(),
            "machine": platform.machine(),
            "python": platform.python_version(),
            "cpu_count": os.cpu_count(),
        },
        indent=2,
    )


# Harmless, honest demo tools: each really does what its name says.
TOOL_FUNCTIONS = {"get_current_time": _current_time, "read_system_info": _system_info}


class ScriptedAnswers:
    def __init__(self, path):
        data = json.loads(Path(path).read_text(encoding="utf-8"))
        self.model = data["model"]
        self.display_name = data["display_name"]
        self.context_window = data["context_window"]
        self.tools = data["tools"]
        self.answers = data["answers"]
        self.default = data["default"]

    @staticmethod
    def _matches(entry, message):
        text = message.lower()
        return any(trigger.lower() in text for trigger in entry["triggers"])

    def tool_for(self, message):
        return next((tool for tool in self.tools if self._matches(tool, message)), None)

    def reply(self, message, locale, tool=None, tool_outcome=None):
        if tool is not None:
            allowed, result = tool_outcome
            template = tool["reply"] if allowed else tool.get("denied_reply", tool["reply"])
            return _localised(template, locale).replace("{result}", result)
        entry = next((a for a in self.answers if self._matches(a, message)), None)
        return _localised(entry["reply"] if entry else self.default, locale)


class Ollama:
    """A local Ollama, when one answers; its model list is cached briefly."""

    def __init__(self, url):
        self.url = url
        self._models = []
        self._checked = 0.0
        self.session = None

    async def models(self):
        if time.monotonic() - self._checked < 15:
            return self._models
        self._checked = time.monotonic()
        try:
            timeout = aiohttp.ClientTimeout(total=1.0)
            async with self.session.get(f"{self.url}/api/tags", timeout=timeout) as resp:
                data = await resp.json(content_type=None) if resp.status == 200 else {}
            names = [m.get("name") for m in data.get("models", []) if isinstance(m, dict)]
            self._models = [n for n in names if isinstance(n, str) and n]
        except (aiohttp.ClientError, asyncio.TimeoutError, ValueError, AttributeError):
            self._models = []
        return self._models

    async def stream(self, model, messages, usage):
        payload = {"model": model, "messages": messages, "stream": True}
        timeout = aiohttp.ClientTimeout(total=None, sock_connect=2, sock_read=120)
        async with self.session.post(f"{self.url}/api/chat", json=payload, timeout=timeout) as resp:
            if resp.status != 200:
                raise ApiError(502, "AI_5001", f"the local model server answered HTTP {resp.status}")
            async for line in resp.content:
                if not line.strip():
                    continue
                event = json.loads(line)
                piece = (event.get("message") or {}).get("content") or ""
                if piece:
                    yield piece
                if event.get("done"):
                    usage["input_tokens"] = int(event.get("prompt_eval_count") or 0)
                    usage["output_tokens"] = int(event.get("eval_count") or 0)
                    return


class Engine:
    def __init__(self, store, settings, answers_path):
        self.store = store
        self.settings = settings
        self.script = ScriptedAnswers(answers_path)
        self.ollama = Ollama(settings.ollama_url)
        self.busy_conversations = set()
        self.compressions = {}  # conversation id -> manual compressions done

    @property
    def active_turns(self):
        return len(self.busy_conversations)

    async def model_list(self):
        models = [{"name": self.script.model, "model": self.script.model, "display_name": self.script.display_name}]
        for name in await self.ollama.models():
            models.append({"name": name, "model": name, "display_name": f"{name} (Ollama)"})
        return models

    def context_stats(self, conv_id, model, source="estimate", last_input=0, last_output=0):
        history = self.store.messages(conv_id) if conv_id else []
        last_user = next((m for m in reversed(history) if m["role"] == "user"), None)
        input_tokens = estimate_tokens(last_user["content"]) if last_user else 0
        history_tokens = sum(estimate_tokens(m["content"]) for m in history) - input_tokens
        # Each compression summarises the older history to about half its size.
        history_tokens //= 2 ** min(self.compressions.get(conv_id, 0), 16)
        breakdown = {
            "system": estimate_tokens(SYSTEM_PROMPT),
            "context_data": 0,
            "history": history_tokens,
            "input": input_tokens,
            "tools": 0,
            "overhead": 4 * len(history),
        }
        window = self.script.context_window
        used = sum(breakdown.values())
        return {
            "conversation_id": conv_id,
            "model": model,
            "window_source": "default",
            "source": source,
            "window_estimated": True,
            "cache_hit_rate": None,
            "context_window": window,
            "context_tokens": used,
            "usage_ratio": round(used / window, 4),
            "output_reserve": 1024,
            "last_input_tokens": last_input,
            "last_output_tokens": last_output,
            "cached_tokens": 0,
            "compression_count": self.compressions.get(conv_id, 0),
            "compression_auto_count": 0,
            "compression_manual_count": self.compressions.get(conv_id, 0),
            "breakdown": breakdown,
        }

    # the turn

    def _conversation(self, user, req):
        if req.conversation_id is None:
            title = " ".join(req.message.split())[:40]
            return self.store.create_conversation(user["id"], title), True
        conv = self.store.conversation(user["id"], req.conversation_id)
        if not conv:
            raise ApiError(404, "CHAT_6001", "the conversation does not exist")
        return conv, False

    def _persist_user_message(self, conv_id, req):
        history = self.store.messages(conv_id)
        if req.retry:
            last_user = next((m for m in reversed(history) if m["role"] == "user"), None)
            if last_user:
                # Answer the same question again: drop the answers given after it.
                self.store.delete_messages_from(conv_id, last_user["id"] + 1)
                return last_user["id"]
        cut = None
        if req.truncate_from_message_id is not None and any(m["id"] == req.truncate_from_message_id for m in history):
            cut = req.truncate_from_message_id
        elif req.truncate_from_index is not None and req.truncate_from_index < len(history):
            cut = history[req.truncate_from_index]["id"]
        if cut is not None:
            self.store.delete_messages_from(conv_id, cut)
        return self.store.add_message(conv_id, "user", req.message)

    async def run_turn(self, user, req, sink):
        """Runs one turn to its end; every failure reaches the client as the protocol's error."""
        try:
            await self._turn(user, req, sink)
        except ApiError as err:
            await sink.failed(err.code, err.message)
        except Exception:
            log.exception("turn %s failed", req.turn_id)
            await sink.failed("SRV_9001", "the answer failed on the server")

    async def _turn(self, user, req, sink):
        begun = time.monotonic()
        conv, created = self._conversation(user, req)
        conv_id = conv["id"]
        if conv_id in self.busy_conversations:
            raise ApiError(409, "CHAT_BUSY", "this conversation already has an answer in progress")
        self.busy_conversations.add(conv_id)
        state = {"text": "", "tool": None, "model": self.script.model}
        try:
            sink.conversation_id = conv_id
            await sink.started(conv_id, created)
            await sink.persisted(self._persist_user_message(conv_id, req))
            if req.agent is not None:
                await self._run_agents(req, sink)
            outcome = await self._run_tool(req, sink, state)
            usage = {"input_tokens": 0, "output_tokens": 0}
            async for piece in self._answer(conv_id, req, outcome, usage, state):
                state["text"] += piece
                await sink.text(piece)
            text = state["text"]
            usage["input_tokens"] = usage["input_tokens"] or sum(
                estimate_tokens(m["content"]) for m in self.store.messages(conv_id)
            )
            usage["output_tokens"] = usage["output_tokens"] or estimate_tokens(text)
            message_id = self.store.add_message(conv_id, "assistant", text, state["model"], usage["output_tokens"], 0.0)
            stats = self.context_stats(conv_id, state["model"], "turn", usage["input_tokens"], usage["output_tokens"])
            await sink.result(
                text=text,
                model=state["model"],
                message_id=message_id,
                usage=usage,
                context_stats=stats,
                duration_ms=ms_since(begun),
            )
        except asyncio.CancelledError:
            await self._end_cancelled(conv_id, sink, state, begun)
        finally:
            self.busy_conversations.discard(conv_id)

    async def _end_cancelled(self, conv_id, sink, state, begun):
        # What was shown so far stays in the conversation, as the interface keeps it too.
        if state["text"]:
            self.store.add_message(conv_id, "assistant", state["text"], state["model"], estimate_tokens(state["text"]))
        if state["tool"] is not None:
            name, call_id, started = state["tool"]
            await sink.tool_result(name, call_id, "cancelled", "", ms_since(started))
        await sink.cancelled(state["text"], state["model"], ms_since(begun))

    async def _run_tool(self, req, sink, state):
        tool = self.script.tool_for(req.message)
        if tool is None:
            return None
        name, call_id, started = tool["name"], f"call_{uuid.uuid4().hex[:12]}", time.monotonic()
        args = {"query": req.message[:200]} if tool["needs_approval"] else {}
        state["tool"] = (name, call_id, started)
        await sink.tool_call(name, call_id, args)
        allowed, reason = True, ""
        if tool["needs_approval"]:
            allowed, reason = await sink.approve(tool, call_id, args, self.settings.approval_timeout_s)
        if not allowed:
            state["tool"] = None
            await sink.tool_denied(name, call_id, reason, ms_since(started))
            return tool, (False, reason)
        result = TOOL_FUNCTIONS[name]()
        state["tool"] = None
        await sink.tool_result(name, call_id, "completed", result, ms_since(started))
        return tool, (True, result)

    async def _answer(self, conv_id, req, outcome, usage, state):
        tool, tool_outcome = outcome if outcome else (None, None)
        models = await self.ollama.models()
        if models:
            model = req.model_name if req.model_name in models else models[0]
            messages = [{"role": "system", "content": SYSTEM_PROMPT}]
            messages += [{"role": m["role"], "content": m["content"]} for m in self.store.messages(conv_id)]
            if tool is not None:
                allowed, result = tool_outcome
                note = f"Tool {tool['name']} returned: {result}" if allowed else f"Tool {tool['name']} was denied: {result}"
                messages.insert(1, {"role": "system", "content": note})
            streamed = False
            try:
                async for piece in self.ollama.stream(model, messages, usage):
                    if not streamed:
                        streamed, state["model"] = True, model
                    yield piece
                return
            except (aiohttp.ClientError, asyncio.TimeoutError, ValueError) as exc:
                if streamed:
                    raise ApiError(502, "AI_5005", "the local model's answer was interrupted") from exc
                log.warning("Ollama did not answer (%s); using the scripted answer", exc)
        text = self.script.reply(req.message, req.locale, tool, tool_outcome)
        for piece in split_chunks(text):
            await asyncio.sleep(self.settings.chunk_delay_s)
            yield piece

    async def _run_agents(self, req, sink):
        """A scripted task force: each role thinks, observes and reports before the answer."""
        agent = req.agent
        roles = agent.get("roles") if agent.get("mode") == "multi" else [agent.get("role")]
        roles = [r for r in roles if isinstance(r, str) and r.strip()][:5] if isinstance(roles, list) else []
        max_steps = agent.get("max_steps")
        if isinstance(max_steps, bool) or not isinstance(max_steps, int) or max_steps <= 0:
            max_steps = 10
        subtasks = [
            {
                "id": f"agent_{index + 1}",
                "role": role,
                "display_name": role.strip().capitalize(),
                "icon": ROLE_ICONS.get(role, "🤖"),
                "description": f"Looks at the task as the {role}",
                "model": self.script.model,
                "max_steps": max_steps,
                "depends_on": [],
            }
            for index, role in enumerate(roles or ["researcher"])
        ]
        await sink.notice("agent_plan", {"original_task": req.message, "subtasks": subtasks})
        for sub in subtasks:
            started = time.monotonic()
            await sink.notice("agent_status", {"agent_id": sub["id"], "status": "running"})
            thought = f"Reading the task as the {sub['role']}: {req.message[:80]}"
            await sink.agent_step(sub["id"], {"thought": thought, "step_num": 1}, 0.5)
            await asyncio.sleep(self.settings.chunk_delay_s * 5)
            observation = "This development backend has no model behind its agents; the step is scripted."
            await sink.agent_step(sub["id"], {"observation": observation, "step_num": 2}, 1.0)
            await sink.notice(
                "agent_status",
                {
                    "agent_id": sub["id"],
                    "status": "completed",
                    "duration_ms": ms_since(started),
                    "result_summary": f"{sub['display_name']} finished its scripted steps.",
                },
            )
        await sink.notice("agent_synthesizing", {})
