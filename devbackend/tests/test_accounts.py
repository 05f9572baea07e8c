"""Accounts with roles: the add-user development command, sign-in with each role, role checks,
the dev-only seeding endpoint, and the SSO provider list."""

import os
import subprocess
import sys

import pytest

from helpers import MAIN, Backend, Client, new_session, signed_in_client


def add_user(app_dir, *args, dev=True):
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZORVI_")}
    env["ZORVI_APP_DIR"] = str(app_dir)
    if dev:
        env["ZORVI_DEVBACKEND_DEV"] = "1"
    return subprocess.run([sys.executable, str(MAIN), "add-user", *args], env=env, capture_output=True, text=True)


async def login(session, backend, name, password):
    async with session.post(backend.base + "/api/login", json={"username": name, "password": password}) as resp:
        return resp.status, await resp.json()


@pytest.fixture(scope="module")
def dev_backend(tmp_path_factory, dist):
    app_dir = tmp_path_factory.mktemp("accounts")
    assert add_user(app_dir, "sam", "staff", "staff-pass").returncode == 0
    generated = add_user(app_dir, "una", "user")
    assert generated.returncode == 0, generated.stderr
    server = Backend(app_dir, env={"ZORVI_DEVBACKEND_DIST": str(dist), "ZORVI_DEVBACKEND_DEV": "1",
                                   "ZORVI_DEVBACKEND_SSO": "corp:oidc, ad:saml, bad/name:oidc"})
    server.una_password = generated.stdout.rsplit("password: ", 1)[1].strip()
    yield server
    server.stop()


@pytest.mark.parametrize(
    "args, dev, code, message",
    [
        (["x", "admin"], False, 2, "development command"),
        (["x", "root"], True, 1, "role must be one of admin, staff, user"),
        (["x"], True, 2, "usage"),
        (["   ", "user"], True, 1, "user name"),
    ],
)
def test_add_user_refuses(tmp_path, args, dev, code, message):
    result = add_user(tmp_path, *args, dev=dev)
    assert result.returncode == code and message in result.stderr


def test_add_user_refuses_a_second_account_of_the_same_name(tmp_path):
    assert add_user(tmp_path, "kim", "user", "pw").returncode == 0
    again = add_user(tmp_path, "kim", "admin", "pw2")
    assert again.returncode == 1 and "exists" in again.stderr


async def test_each_role_signs_in_and_only_admins_see_agent_drivers(dev_backend):
    async with new_session() as session:
        for name, password, role, drivers_status in [
            ("sam", "staff-pass", "staff", 403),
            ("una", dev_backend.una_password, "user", 403),
            ("admin", dev_backend.admin_password, "admin", 200),
        ]:
            status, answer = await login(session, dev_backend, name, password)
            assert status == 200 and answer["user"]["role"] == role
            client = Client(session, dev_backend, answer["access_token"])
            status, drivers = await client.get("/api/agent/drivers")
            assert status == drivers_status
            if status == 200:
                assert drivers["enabled"] is True
                assert {"id", "display_name", "available", "version", "supports_write"} <= set(drivers["drivers"][0])


async def test_sso_providers_come_from_the_setting_and_unknown_names_are_refused(dev_backend):
    async with new_session() as session:
        async with session.get(dev_backend.base + "/api/sso/providers") as resp:
            assert (await resp.json()) == {"providers": [{"name": "corp", "type": "oidc"}, {"name": "ad", "type": "saml"}]}
        async with session.get(dev_backend.base + "/api/sso/corp/login", allow_redirects=False) as resp:
            assert resp.status == 501
        async with session.get(dev_backend.base + "/api/sso/nobody/login") as resp:
            assert resp.status == 404


async def test_sso_list_is_empty_by_default(backend):
    async with new_session() as session:
        async with session.get(backend.base + "/api/sso/providers") as resp:
            assert (await resp.json()) == {"providers": []}


SEED = {"conversations": [
    {"title": "old", "updated_at": "2025-12-03T10:00:00Z", "messages": [{"role": "user", "content": "hi"}]},
    {"title": "pinned", "updated_at": "2026-01-02T08:00:00+01:00", "pinned": True},
]}


async def test_seeding_keeps_the_given_times_and_is_for_administrators_only(dev_backend):
    async with new_session() as session:
        _, staff = await login(session, dev_backend, "sam", "staff-pass")
        staff_client = Client(session, dev_backend, staff["access_token"])
        assert (await staff_client.post("/api/dev/seed/conversations", SEED))[0] == 403

        admin = await signed_in_client(session, dev_backend)
        status, answer = await admin.post("/api/dev/seed/conversations", {**SEED, "user": "sam"})
        assert status == 200 and len(answer["ids"]) == 2
        _, listed = await staff_client.get("/api/conversations")
        by_title = {c["title"]: c for c in listed}
        assert by_title["old"]["updated_at"] == "2025-12-03T10:00:00.000+00:00"
        assert by_title["pinned"]["updated_at"] == "2026-01-02T07:00:00.000+00:00" and by_title["pinned"]["pinned"]
        _, messages = await staff_client.get(f"/api/conversations/{by_title['old']['id']}/messages")
        assert [m["content"] for m in messages] == ["hi"]

        bad = {"conversations": [{"title": "a", "updated_at": "2026-01-01T00:00:00Z"}, {"updated_at": "soon"}]}
        assert (await admin.post("/api/dev/seed/conversations", bad))[0] == 400
        _, listed = await admin.get("/api/conversations")
        assert "a" not in [c["title"] for c in listed], "a refused seed adds nothing"


async def test_seeding_does_not_exist_without_the_development_setting(backend):
    async with new_session() as session:
        admin = await signed_in_client(session, backend)
        assert (await admin.post("/api/dev/seed/conversations", SEED))[0] == 404
