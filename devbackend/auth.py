"""Accounts, tokens, WebSocket tickets, origins and the CSRF check.

Desktop pages act as the local administrator when they prove they are the
host's: the host gives this backend its instance token in the environment and
hands the same token to its pages, which send it in `X-Zorvi-Desktop-Token`
(and in the realtime channel's `init` frame as `desktop_token`). A header any
client can write, such as `Origin`, proves nothing. Without an instance token
there is no desktop administrator at all. Pages in a browser sign in and send
bearer tokens; their writes must also echo the `csrf_token` cookie in
`X-CSRF-Token`.
"""

import hashlib
import hmac
import secrets
import time
from urllib.parse import urlsplit

from aiohttp import web

from errors import ApiError, json_body, text_field

ADMIN = "admin"
CSRF_COOKIE = "csrf_token"
CSRF_HEADER = "X-CSRF-Token"
DESKTOP_HEADER = "X-Zorvi-Desktop-Token"
# The login itself and the refresh are plain requests from the interface.
CSRF_EXEMPT = {"/api/login", "/api/refresh"}
WRITE_METHODS = {"POST", "PUT", "PATCH", "DELETE"}
# The host's pages; ZORVI_HOST_ORIGINS adds others (a test host, say).
HOST_ORIGIN = "zorvi://localhost"
LOOPBACK_HOSTS = {"localhost", "127.0.0.1", "::1"}
# The interface's development server (Vite) sends credentialed requests too.
DEV_SERVER_PORT = 5173

_SCRYPT = {"n": 2**14, "r": 8, "p": 1}


def hash_password(password):
    salt = secrets.token_bytes(16)
    digest = hashlib.scrypt(password.encode(), salt=salt, dklen=32, **_SCRYPT)
    return f"scrypt${_SCRYPT['n']}${_SCRYPT['r']}${_SCRYPT['p']}${salt.hex()}${digest.hex()}"


def verify_password(password, stored):
    try:
        scheme, n, r, p, salt, digest = stored.split("$")
        if scheme != "scrypt":
            return False
        actual = hashlib.scrypt(password.encode(), salt=bytes.fromhex(salt), n=int(n), r=int(r), p=int(p), dklen=32)
    except (ValueError, TypeError):
        return False
    return hmac.compare_digest(actual.hex(), digest)


def _digest(token):
    return hashlib.sha256(token.encode()).hexdigest()


def public_user(user):
    return {"id": user["id"], "username": user["username"], "display_name": user["display_name"], "role": user["role"]}


class Auth:
    def __init__(self, store, settings):
        self.store = store
        self.settings = settings
        self.secret = secrets.token_bytes(32)
        self.tickets = {}  # ticket -> (user_id, expires_at)
        # The port this backend listens on; another one when the requested port was taken.
        self.port = settings.port

    def ensure_admin(self):
        """Creates the administrator on first start; returns its one-time password then, else None."""
        if self.store.user_by_name(ADMIN):
            return None
        password = secrets.token_urlsafe(12)
        self.store.create_user(ADMIN, "admin", hash_password(password), display_name="Administrator")
        return password

    @property
    def local_admin(self):
        return self.store.user_by_name(ADMIN)

    def is_desktop_token(self, value):
        """Whether `value` is the instance token the host started this backend with."""
        expected = self.settings.instance_token
        if not expected or not isinstance(value, str) or not value:
            return False
        return hmac.compare_digest(value.encode(), expected.encode())

    # origins

    def is_host_origin(self, origin):
        """Only the host's own origin acts as the local administrator; any other
        `zorvi:` origin (`zorvi://evil.example`) is just a foreign page."""
        if not origin:
            return False
        origin = origin.rstrip("/")
        return origin == HOST_ORIGIN or origin in self.settings.host_origins

    def is_allowed_origin(self, origin):
        """Origins that may make credentialed cross-origin requests: the host's
        pages, the development server and this backend's own pages."""
        if self.is_host_origin(origin):
            return True
        try:
            parts = urlsplit(origin)
            port = parts.port
        except ValueError:
            return False
        if parts.scheme != "http" or parts.hostname not in LOOPBACK_HOSTS or parts.path not in ("", "/"):
            return False
        return port in (DEV_SERVER_PORT, self.port)

    # tokens

    def issue(self, user_id, kind):
        token = secrets.token_urlsafe(32)
        ttl = self.settings.access_ttl_s if kind == "access" else self.settings.refresh_ttl_s
        self.store.drop_expired_tokens(time.time())
        self.store.add_token(_digest(token), kind, user_id, time.time() + ttl)
        return token

    def user_for_token(self, token, kind="access"):
        row = self.store.token(_digest(token), kind) if token else None
        if not row or row["expires_at"] < time.time():
            return None
        return self.store.user_by_id(row["user_id"])

    def revoke(self, token):
        if token:
            self.store.drop_token(_digest(token))

    def issue_ticket(self, user_id):
        now = time.monotonic()
        self.tickets = {t: v for t, v in self.tickets.items() if v[1] > now}
        ticket = secrets.token_urlsafe(24)
        self.tickets[ticket] = (user_id, now + self.settings.ticket_ttl_s)
        return ticket

    def redeem_ticket(self, ticket):
        """A ticket opens one WebSocket and is gone afterwards."""
        user_id, expires = self.tickets.pop(ticket, (None, 0))
        if user_id is None or expires < time.monotonic():
            return None
        return self.store.user_by_id(user_id)

    # identity of a request

    def current_user(self, request):
        header = request.headers.get("Authorization", "")
        if header:
            scheme, _, token = header.partition(" ")
            user = self.user_for_token(token.strip()) if scheme.lower() == "bearer" else None
            if not user:
                raise ApiError(401, "AUTH_1002", "the session has expired or the token is invalid")
            return user
        if self.is_desktop_token(request.headers.get(DESKTOP_HEADER)):
            return self.local_admin
        raise ApiError(401, "AUTH_1002", "sign-in required")

    # CSRF: a signed random value, set as a cookie, echoed in a header on writes

    def new_csrf(self):
        nonce = secrets.token_hex(16)
        return f"{nonce}.{hmac.new(self.secret, nonce.encode(), hashlib.sha256).hexdigest()[:32]}"

    def csrf_valid(self, value):
        nonce, _, sig = (value or "").partition(".")
        expected = hmac.new(self.secret, nonce.encode(), hashlib.sha256).hexdigest()[:32]
        return bool(nonce) and hmac.compare_digest(sig, expected)

    def check_csrf(self, request):
        if request.method not in WRITE_METHODS or not request.path.startswith("/api/"):
            return
        if request.path in CSRF_EXEMPT or self.is_host_origin(request.headers.get("Origin")):
            return
        cookie = request.cookies.get(CSRF_COOKIE, "")
        header = request.headers.get(CSRF_HEADER, "")
        if not (cookie and header and hmac.compare_digest(cookie, header) and self.csrf_valid(cookie)):
            raise ApiError(403, "AUTH_1008", "the security check failed")

    def set_csrf_cookie(self, request, response):
        if not self.csrf_valid(request.cookies.get(CSRF_COOKIE)):
            # Not HttpOnly: the page reads it to echo it back.
            response.set_cookie(CSRF_COOKIE, self.new_csrf(), path="/", samesite="Strict")


def _token_answer(auth, user, access, refresh):
    return {
        "access_token": access,
        "refresh_token": refresh,
        "token_type": "bearer",
        "expires_in": auth.settings.access_ttl_s,
        "user": public_user(user),
    }


async def login(request):
    auth = request.app["auth"]
    body = await json_body(request)
    username = text_field(body, "username", max_len=200)
    password = text_field(body, "password", max_len=1000)
    user = auth.store.user_by_name(username.strip())
    if not user or not verify_password(password, user["password_hash"]):
        raise ApiError(401, "AUTH_1001", "wrong user name or password")
    return web.json_response(
        _token_answer(auth, user, auth.issue(user["id"], "access"), auth.issue(user["id"], "refresh"))
    )


async def refresh(request):
    auth = request.app["auth"]
    body = await json_body(request)
    token = text_field(body, "refresh_token", max_len=200)
    user = auth.user_for_token(token, "refresh")
    if not user:
        raise ApiError(401, "AUTH_1002", "the session has expired")
    # The refresh token stays: the interface keeps the one it has.
    return web.json_response(_token_answer(auth, user, auth.issue(user["id"], "access"), token))


async def logout(request):
    auth = request.app["auth"]
    body = await json_body(request, required=False)
    token = body.get("refresh_token")
    if isinstance(token, str):
        auth.revoke(token)
    scheme, _, access = request.headers.get("Authorization", "").partition(" ")
    if scheme.lower() == "bearer":
        auth.revoke(access.strip())
    return web.json_response({"success": True})


async def user_info(request):
    return web.json_response(public_user(request.app["auth"].current_user(request)))


async def ws_ticket(request):
    auth = request.app["auth"]
    user = auth.current_user(request)
    return web.json_response({"ticket": auth.issue_ticket(user["id"]), "expires_in": auth.settings.ticket_ttl_s})


def add_routes(app):
    app.router.add_post("/api/login", login)
    app.router.add_post("/api/refresh", refresh)
    app.router.add_post("/api/logout", logout)
    app.router.add_get("/api/user", user_info)
    app.router.add_post("/api/ws-ticket", ws_ticket)
