"""Accounts beyond the first administrator: `main.py add-user NAME ROLE [PASSWORD]` (development only)
and the role checks that other modules share."""

import os
import secrets

from auth import hash_password
from errors import ApiError

ROLES = ("admin", "staff", "user")
DEV_FLAG = "ZORVI_DEVBACKEND_DEV"


def dev_enabled():
    return os.environ.get(DEV_FLAG) == "1"


def require_role(request, *roles):
    """The signed-in user when their role is one of `roles`; 403 otherwise."""
    user = request.app["auth"].current_user(request)
    if user["role"] not in roles:
        raise ApiError(403, "AUTH_1004", "this needs another role")
    return user


def add_user(store, name, role, password=None):
    """Creates the account; answers the password (generated when none is given)."""
    name = (name or "").strip()
    if not name or len(name) > 200:
        raise ValueError("the user name must be 1 to 200 characters")
    if role not in ROLES:
        raise ValueError(f"the role must be one of {', '.join(ROLES)}")
    if store.user_by_name(name):
        raise ValueError(f"the user {name} exists already")
    password = password or secrets.token_urlsafe(12)
    store.create_user(name, role, hash_password(password))
    return password


def command(argv):
    """`add-user NAME ROLE [PASSWORD]`; prints the password when it was generated."""
    import sys

    import config
    from store import Store

    if not dev_enabled():
        sys.stderr.write(f"add-user is a development command: set {DEV_FLAG}=1\n")
        return 2
    if len(argv) not in (2, 3):
        sys.stderr.write("usage: main.py add-user NAME ROLE [PASSWORD]\n")
        return 2
    store = Store(config.load().database)
    try:
        password = add_user(store, argv[0], argv[1], argv[2] if len(argv) == 3 else None)
    except ValueError as err:
        sys.stderr.write(f"add-user: {err}\n")
        return 1
    finally:
        store.close()
    print(f"added {argv[0].strip()} ({argv[1]})" + ("" if len(argv) == 3 else f", password: {password}"))
    return 0
