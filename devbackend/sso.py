"""Single sign-on providers. The development backend has no identity provider to talk to: the list
comes from ZORVI_DEVBACKEND_SSO ("name:type,…", empty by default) and signing in through one
answers that it is not available here."""

import os
import re

from aiohttp import web

from errors import ApiError, not_found

NAME = re.compile(r"^[A-Za-z0-9_.-]{1,64}$")


def providers():
    listed = []
    for item in os.environ.get("ZORVI_DEVBACKEND_SSO", "").split(","):
        name, _, kind = item.strip().partition(":")
        if NAME.match(name):
            listed.append({"name": name, "type": kind.strip() or "oidc"})
    return listed


async def list_providers(request):
    return web.json_response({"providers": providers()})


async def login(request):
    name = request.match_info["name"]
    if not any(p["name"] == name for p in providers()):
        raise not_found("RES_2001", "sign-on provider")
    raise ApiError(501, "AUTH_1009", f"single sign-on through {name} is not available in the development backend")


def add_routes(app):
    app.router.add_get("/api/sso/providers", list_providers)
    app.router.add_get("/api/sso/{name}/login", login)
