"""HTTP endpoints: health, branding, models, persona settings, consciousness status,
conversations, folders, messages, ratings, context statistics and the chat fallback."""

import asyncio
import json
import time

from aiohttp import web

from chat import TurnRequest
from config import VERSION
from errors import MAX_ID, ApiError, bad_format, id_field, int_field, json_body, missing, not_found, text_field
from frames import LegacySink
from realtime import send_to_user

BRANDING = {
    "product_name": "Zorvi",
    "company_name": "Tavorin, LLC",
    "logo_text": "Zorvi",
    "logo_url": "",
    "accent_color": "",
    "show_attribution": True,
}

PERSONA_DEFAULTS = {
    "professional_mode": False,
    "thinking_mode": "balanced",
    "thinking_intensity": 3,
    "show_persona": True,
    "show_thinking_process": False,
    "social_mode": False,
    "context_limit": 10,
    "persona_interactions": {},
}
THINKING_MODES = ("quick", "balanced", "deep")


def _user(request):
    return request.app["auth"].current_user(request)


def _path_id(request, name="conv_id"):
    text = request.match_info[name]
    if len(text) > 20 or int(text) > MAX_ID:
        raise not_found("RES_2001", "item")
    return int(text)


def _conversation(request, user):
    conv = request.app["store"].conversation(user["id"], _path_id(request))
    if not conv:
        raise not_found("CHAT_6001", "conversation")
    return conv


def _bool_field(body, name):
    if not isinstance(body.get(name), bool):
        raise bad_format(name, "true or false")
    return body[name]


def _folder_id(request, user, body):
    if "folder_id" not in body:
        raise missing("folder_id")
    folder_id = id_field(body, "folder_id")
    if folder_id is not None and not request.app["store"].folder(user["id"], folder_id):
        raise not_found("RES_2001", "folder")
    return folder_id


OK = {"success": True}


# service

async def health(request):
    response = web.json_response(
        {"status": "ok", "version": VERSION, "instance_fingerprint": request.app["fingerprint"]}
    )
    # Browser pages fetch their CSRF cookie here before their first write.
    request.app["auth"].set_csrf_cookie(request, response)
    return response


async def consciousness(request):
    engine = request.app["engine"]
    busy = engine.active_turns
    return web.json_response(
        {
            "mode": "interactive" if busy else "idle",
            "energy": 0.8,
            "mood": "calm",
            "uptime_seconds": round(time.monotonic() - request.app["started"], 1),
            "active_tasks": busy,
        }
    )


async def branding(request):
    return web.json_response(BRANDING)


async def models(request):
    _user(request)
    return web.json_response(await request.app["engine"].model_list())


async def model_providers(request):
    _user(request)
    return web.json_response([])


async def get_persona(request):
    user = _user(request)
    stored = request.app["store"].setting(user["id"], "persona") or {}
    return web.json_response({**PERSONA_DEFAULTS, **stored})


async def put_persona(request):
    user = _user(request)
    body = await json_body(request)
    store = request.app["store"]
    settings = {**PERSONA_DEFAULTS, **(store.setting(user["id"], "persona") or {})}
    for name in ("professional_mode", "show_persona", "show_thinking_process", "social_mode"):
        if name in body:
            settings[name] = _bool_field(body, name)
    if "thinking_mode" in body:
        if body["thinking_mode"] not in THINKING_MODES:
            raise bad_format("thinking_mode", "one of " + ", ".join(THINKING_MODES))
        settings["thinking_mode"] = body["thinking_mode"]
    for name, low, high in (("thinking_intensity", 1, 5), ("context_limit", 1, 100)):
        if name in body:
            value = int_field(body, name)
            if not low <= value <= high:
                raise ApiError(400, "VAL_3002", f"{name} must be from {low} to {high}", field=name, min=low, max=high)
            settings[name] = value
    store.put_setting(user["id"], "persona", {k: v for k, v in settings.items() if k != "persona_interactions"})
    return web.json_response(settings)


# conversations

async def list_conversations(request):
    user = _user(request)
    search = request.query.get("search", "").strip()[:200] or None
    limit = request.query.get("limit")
    if limit is not None:
        if not limit.isdigit() or not 1 <= int(limit) <= 1000:
            raise bad_format("limit", "a number from 1 to 1000")
        limit = int(limit)
    return web.json_response(request.app["store"].conversations(user["id"], search, limit))


async def shared_conversations(request):
    _user(request)
    return web.json_response(request.app["store"].shared_conversations())


async def create_conversation(request):
    user = _user(request)
    body = await json_body(request, required=False)
    title = text_field(body, "title", required=False, max_len=200, allow_empty=True) or ""
    folder_id = _folder_id(request, user, body) if body.get("folder_id") is not None else None
    conv = request.app["store"].create_conversation(user["id"], title.strip(), folder_id)
    return web.json_response(conv, status=201)


async def delete_conversation(request):
    user = _user(request)
    conv = _conversation(request, user)
    if conv["id"] in request.app["engine"].busy_conversations:
        raise ApiError(409, "CHAT_BUSY", "the conversation has an answer in progress")
    request.app["store"].delete_conversation(user["id"], conv["id"])
    return web.json_response(OK)


async def pin_conversation(request):
    user = _user(request)
    conv = _conversation(request, user)
    pinned = _bool_field(await json_body(request), "pinned")
    request.app["store"].update_conversation(user["id"], conv["id"], pinned=int(pinned))
    return web.json_response({"success": True, "pinned": pinned})


async def rename_conversation(request):
    user = _user(request)
    conv = _conversation(request, user)
    title = text_field(await json_body(request), "title", max_len=200).strip()
    request.app["store"].update_conversation(user["id"], conv["id"], title=title)
    return web.json_response({"success": True, "title": title})


async def move_conversation(request):
    user = _user(request)
    conv = _conversation(request, user)
    folder_id = _folder_id(request, user, await json_body(request))
    request.app["store"].update_conversation(user["id"], conv["id"], folder_id=folder_id)
    return web.json_response({"success": True, "folder_id": folder_id})


async def share_conversation(request):
    user = _user(request)
    conv = _conversation(request, user)
    request.app["store"].update_conversation(user["id"], conv["id"], shared=1)
    return web.json_response({"success": True, "shared": True, "conversation_id": conv["id"]})


async def conversation_messages(request):
    user = _user(request)
    conv = _conversation(request, user)
    return web.json_response(request.app["store"].messages(conv["id"]))


async def context_stats(request):
    user = _user(request)
    conv = _conversation(request, user)
    engine = request.app["engine"]
    model = request.query.get("model", "").strip()[:200] or engine.script.model
    return web.json_response(engine.context_stats(conv["id"], model))


async def rate_message(request):
    user = _user(request)
    body = await json_body(request)
    conv_id = id_field(body, "conversation_id", required=True)
    index = int_field(body, "message_index")
    rating = int_field(body, "rating")
    if rating not in (1, 2):
        raise bad_format("rating", "1 (not helpful) or 2 (helpful)")
    store = request.app["store"]
    conv = store.conversation(user["id"], conv_id)
    if not conv:
        raise not_found("CHAT_6001", "conversation")
    messages = store.messages(conv["id"])
    if not 0 <= index < len(messages):
        raise ApiError(404, "RES_2001", "no message at this index", index=index)
    store.rate_message(messages[index]["id"], rating)
    return web.json_response(OK)


# folders

async def list_folders(request):
    user = _user(request)
    return web.json_response(request.app["store"].folders(user["id"]))


async def create_folder(request):
    user = _user(request)
    body = await json_body(request)
    name = text_field(body, "name", max_len=100).strip()
    icon = text_field(body, "icon", required=False, max_len=16) or "📁"
    return web.json_response(request.app["store"].create_folder(user["id"], name, icon), status=201)


async def delete_folder(request):
    user = _user(request)
    if not request.app["store"].delete_folder(user["id"], _path_id(request, "folder_id")):
        raise not_found("RES_2001", "folder")
    return web.json_response(OK)


# answers to the legacy protocol's tool approvals

async def answer_approval(request):
    user = _user(request)
    body = await json_body(request, required=False)
    reason = text_field(body, "reason", required=False, max_len=500, allow_empty=True) or ""
    owner, decision = request.app["legacy_approvals"].get(request.match_info["rid"], (None, None))
    if decision is None or owner != user["id"]:
        raise not_found("RES_2001", "approval request")
    if not decision.done():
        decision.set_result((request.match_info["answer"] == "approve", reason))
    return web.json_response(OK)


# the chat fallback: the legacy protocol as server-sent events

async def chat_stream(request):
    user = _user(request)
    turn = TurnRequest(await json_body(request))
    response = web.StreamResponse(
        headers={"Content-Type": "text/event-stream; charset=utf-8", "Cache-Control": "no-cache"}
    )
    await response.prepare(request)
    reader_gone = False

    async def write(data):
        await response.write(f"data: {data}\n\n".encode("utf-8"))

    async def send(obj):
        nonlocal reader_gone
        if reader_gone:
            return
        try:
            await write(json.dumps(obj, ensure_ascii=False))
        except (ConnectionError, RuntimeError):
            # The interface aborted its request: end the answer the way a stop does.
            reader_gone = True
            raise asyncio.CancelledError from None

    sink = LegacySink(send, turn.approval_mode, request.app["legacy_approvals"], user["id"])
    await request.app["engine"].run_turn(user, turn, sink)
    if sink.conversation_id is not None:
        # The user's other windows learn of the answer that came in over HTTP.
        await send_to_user(request.app, user["id"], {"type": "gateway_sync", "conversation_id": sink.conversation_id})
    if not reader_gone:
        try:
            await write("[DONE]")
            await response.write_eof()
        except (ConnectionError, RuntimeError):
            pass
    return response


def add_routes(app):
    r = app.router
    r.add_get("/api/health", health)
    r.add_get("/api/system/consciousness", consciousness)
    r.add_get("/api/branding", branding)
    r.add_get("/api/models", models)
    r.add_get("/api/models/providers", model_providers)
    r.add_get("/api/persona/settings", get_persona)
    r.add_put("/api/persona/settings", put_persona)
    r.add_get("/api/conversations", list_conversations)
    r.add_post("/api/conversations", create_conversation)
    r.add_get("/api/conversations/shared", shared_conversations)
    conv = "/api/conversations/{conv_id:\\d+}"
    r.add_delete(conv, delete_conversation)
    r.add_post(conv + "/pin", pin_conversation)
    r.add_put(conv + "/title", rename_conversation)
    r.add_put(conv + "/folder", move_conversation)
    r.add_post(conv + "/share", share_conversation)
    r.add_get(conv + "/messages", conversation_messages)
    r.add_get(conv + "/context-stats", context_stats)
    r.add_post("/api/chat/rate", rate_message)
    r.add_get("/api/folders", list_folders)
    r.add_post("/api/folders", create_folder)
    r.add_delete("/api/folders/{folder_id:\\d+}", delete_folder)
    r.add_post("/api/chat", chat_stream)
    r.add_post("/api/approvals/{rid:[0-9a-f]{1,64}}/{answer:approve|reject}", answer_approval)
