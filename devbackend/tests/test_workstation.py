"""The workstation's files, Git and search against the running service, real
folders and the real `git`."""

import asyncio
import os
import subprocess
import time
from urllib.parse import quote

import pytest

from helpers import new_session, signed_in_client


def git(repo, *args):
    return subprocess.run(
        ["git", "-C", str(repo), *args], check=True, capture_output=True, text=True,
        env={**os.environ, "GIT_AUTHOR_NAME": "T", "GIT_AUTHOR_EMAIL": "t@x", "GIT_COMMITTER_NAME": "T",
             "GIT_COMMITTER_EMAIL": "t@x"},
    ).stdout


@pytest.fixture
def workspace(tmp_path):
    """An authorised folder holding a Git repository with one commit, and a secret outside it."""
    root = tmp_path / "work"
    repo = root / "repo"
    repo.mkdir(parents=True)
    (repo / "app.py").write_text("print('hello')\nvalue = 1\n")
    (repo / "notes.md").write_text("# Notes\nfind me here\n")
    git(repo, "init", "-q", "-b", "main")
    git(repo, "add", "-A")
    git(repo, "commit", "-q", "-m", "first")
    (tmp_path / "secret.txt").write_text("top secret")
    os.symlink(tmp_path / "secret.txt", repo / "escape.txt")
    os.symlink(tmp_path, root / "outside-dir")
    return root, repo, tmp_path / "secret.txt"


async def authorised(session, backend, root):
    client = await signed_in_client(session, backend)
    status, body = await client.put("/api/files/allowed-paths", {"allowed_paths": [str(root)]})
    assert status == 200, body
    return client


async def test_allowed_paths_list_existence_and_the_disk_needs_confirmation(backend, workspace):
    root, _, _ = workspace
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        status, body = await client.put("/api/files/allowed-paths", {"allowed_paths": [str(root), "/no/such/dir"]})
        assert status == 200, body
        assert [(p["abs"], p["exists"]) for p in body["allowed_paths"]] == [(str(root), True), ("/no/such/dir", False)]
        assert os.path.isdir(body["sandbox_dir"])
        for whole in ("/", os.path.expanduser("~")):
            status, body = await client.put("/api/files/allowed-paths", {"allowed_paths": [whole]})
            assert status == 409, body
            status, body = await client.put(
                "/api/files/allowed-paths", {"allowed_paths": [whole]}, headers={"X-Confirm-Action": "true"}
            )
            assert status == 200 and body["allowed_paths"][0]["abs"] == whole
        status, body = await client.put("/api/files/allowed-paths", {"allowed_paths": ["relative/dir"]})
        assert status == 400


async def test_browse_read_write_rename_delete_inside_a_root(backend, workspace):
    root, repo, _ = workspace
    async with new_session() as session:
        client = await authorised(session, backend, root)
        status, entries = await client.get(f"/api/files/browse?path={quote(str(repo))}")
        assert status == 200
        names = [e["name"] for e in entries]
        assert "app.py" in names and ".git" in names
        assert next(e for e in entries if e["name"] == ".git")["is_directory"] is True
        status, _ = await client.get(f"/api/files/browse?path={quote(str(repo / 'app.py'))}")
        assert status == 404
        status, body = await client.get(f"/api/files/content?path={quote(str(repo / 'app.py'))}")
        assert status == 200 and body["content"] == "print('hello')\nvalue = 1\n"
        new = repo / "sub" / "new.txt"
        status, body = await client.post("/api/files/write", {"path": str(new), "content": "α\r\nβ"})
        assert status == 200 and new.read_bytes() == "α\r\nβ".encode()
        status, body = await client.post(
            "/api/files/rename", {"old_path": str(new), "new_path": str(repo / "sub" / "renamed.txt")}
        )
        assert status == 200 and (repo / "sub" / "renamed.txt").exists() and not new.exists()
        status, body = await client.post("/api/files/delete", {"path": str(repo / "sub")})
        assert status == 409 and (repo / "sub").exists()
        status, body = await client.post("/api/files/delete", {"path": str(repo / "sub"), "recursive": True})
        assert status == 200 and not (repo / "sub").exists()
        status, body = await client.get("/api/files/history?limit=2")
        assert [h["operation"] for h in body["history"]] == ["delete", "rename"]


@pytest.mark.parametrize(
    "make_path",
    [
        lambda root, repo, secret: str(repo / ".." / ".." / "secret.txt"),
        lambda root, repo, secret: "../../etc/passwd",
        lambda root, repo, secret: str(repo / "escape.txt"),
        lambda root, repo, secret: str(root / "outside-dir" / "secret.txt"),
        lambda root, repo, secret: str(secret),
        lambda root, repo, secret: "/etc/passwd",
    ],
    ids=["dotdot", "relative-dotdot", "symlinked-file", "symlinked-folder", "absolute-outside", "etc-passwd"],
)
async def test_every_escape_from_the_roots_is_refused(backend, workspace, make_path):
    root, repo, secret = workspace
    path = make_path(root, repo, secret)
    async with new_session() as session:
        client = await authorised(session, backend, root)
        status, body = await client.get(f"/api/files/content?path={quote(path)}")
        assert status == 403, body
        assert "outside" in body["message"]
        status, _ = await client.post("/api/files/write", {"path": path, "content": "x"})
        assert status == 403
        status, _ = await client.post("/api/files/delete", {"path": path})
        assert status == 403
        status, _ = await client.get(f"/api/git/status?repo_path={quote(path)}")
        assert status == 403
    assert secret.read_text() == "top secret"


async def test_percent_encoded_dots_in_the_raw_query_are_refused(backend, workspace):
    root, repo, _ = workspace
    async with new_session() as session:
        client = await authorised(session, backend, root)
        status, body = await client.get(f"/api/files/content?path={quote(str(repo))}/%2E%2E/%2E%2E/secret.txt")
        assert status == 403, body


async def test_git_status_stage_commit_log_and_diff(backend, workspace):
    root, repo, _ = workspace
    q = quote(str(repo))
    async with new_session() as session:
        client = await authorised(session, backend, root)
        (repo / "app.py").write_text("print('hello')\nvalue = 2\n")
        (repo / "fresh.txt").write_text("one\ntwo\n")
        status, body = await client.get(f"/api/git/status?repo_path={q}")
        assert status == 200, body
        files = {(f["path"], f["staged"]): f for f in body["files"]}
        assert body["branch"] == "main" and body["clean"] is False
        assert files[("app.py", False)]["status"] == "modified"
        assert (files[("app.py", False)]["additions"], files[("app.py", False)]["deletions"]) == (1, 1)
        assert files[("fresh.txt", False)]["status"] == "untracked"
        assert files[("escape.txt", False)]["status"] == "untracked"
        status, body = await client.get(f"/api/git/diff?repo_path={q}&file_path=app.py")
        assert "+value = 2" in body["diff"] and body["stats"] == {"additions": 1, "deletions": 1}
        status, body = await client.post("/api/git/stage", {"repo_path": str(repo), "files": ["app.py"]})
        assert status == 200, body
        status, body = await client.get(f"/api/git/diff?repo_path={q}&file_path=app.py&staged=true")
        assert "+value = 2" in body["diff"]
        status, body = await client.get(f"/api/git/status?repo_path={q}")
        assert {(f["path"], f["staged"]) for f in body["files"]} >= {("app.py", True)}
        status, body = await client.post("/api/git/commit", {"repo_path": str(repo), "message": "change 'value'"})
        assert status == 200, body
        head = git(repo, "rev-parse", "HEAD").strip()
        assert body["commit_hash"] == head
        status, body = await client.get(f"/api/git/log?repo_path={q}&limit=5")
        assert [(c["hash"], c["message"]) for c in body["commits"][:2]] == [(head, "change 'value'"), (body["commits"][1]["hash"], "first")]
        status, body = await client.post("/api/git/unstage", {"repo_path": str(repo), "files": ["app.py"]})
        assert status == 200
        status, body = await client.post("/api/git/discard", {"repo_path": str(repo), "files": ["fresh.txt"]})
        assert status == 200 and not (repo / "fresh.txt").exists()
        status, body = await client.post("/api/git/stage", {"repo_path": str(repo), "files": ["../../secret.txt"]})
        assert status == 403


async def test_branches_checkout_and_options_never_reach_git(backend, workspace):
    root, repo, _ = workspace
    git(repo, "branch", "feature")
    q = quote(str(repo))
    async with new_session() as session:
        client = await authorised(session, backend, root)
        status, body = await client.get(f"/api/git/branches?repo_path={q}")
        assert {(b["name"], b["is_current"]) for b in body["branches"]} == {("main", True), ("feature", False)}
        for bad in ("--orphan=x", "-b", "no such"):
            status, body = await client.post("/api/git/checkout", {"repo_path": str(repo), "branch": bad})
            assert status in (400, 404), body
        status, body = await client.post("/api/git/checkout", {"repo_path": str(repo), "branch": "feature"})
        assert status == 200, body
        assert git(repo, "rev-parse", "--abbrev-ref", "HEAD").strip() == "feature"


async def test_worktree_merge_checks_the_expected_commits(backend, workspace):
    root, repo, _ = workspace
    tree = root / "wt-topic"
    git(repo, "worktree", "add", "-q", "-b", "topic", str(tree))
    (tree / "topic.txt").write_text("topic\n")
    git(tree, "add", "-A")
    git(tree, "commit", "-q", "-m", "topic work")
    source = git(repo, "rev-parse", "topic").strip()
    target = git(repo, "rev-parse", "HEAD").strip()
    async with new_session() as session:
        client = await authorised(session, backend, root)
        status, body = await client.get(f"/api/git/worktrees?repo_path={quote(str(repo))}")
        assert [(w["branch"], w["is_main"], w["dirty"]) for w in body["worktrees"]] == [("main", True, True), ("topic", False, False)]
        base = {"repo_path": str(repo), "branch": "topic", "worktree_path": str(tree)}
        status, body = await client.post(
            "/api/git/worktrees/merge", {**base, "expected_source_commit": target, "expected_target_commit": target}
        )
        assert status == 409, body
        assert git(repo, "rev-parse", "HEAD").strip() == target
        status, body = await client.post(
            "/api/git/worktrees/merge", {**base, "expected_source_commit": source, "expected_target_commit": target}
        )
        assert status == 200, body
        assert (repo / "topic.txt").read_text() == "topic\n" and not tree.exists()
        status, body = await client.post(
            "/api/git/worktrees/discard", {"repo_path": str(repo), "worktree_path": str(repo), "branch": "main"}
        )
        assert status in (403, 404)


async def test_edit_history_graph_from_the_real_commits(backend, workspace):
    root, repo, _ = workspace
    (repo / "app.py").write_text("changed\n")
    git(repo, "commit", "-q", "-am", "second")
    async with new_session() as session:
        client = await authorised(session, backend, root)
        status, body = await client.get(f"/api/git/edit-history/graph?limit=60&repo_path={quote(str(repo))}")
        assert status == 200, body
        assert [n["intent"] for n in body["nodes"]] == ["second", "first"]
        second, first = body["nodes"]
        assert body["edges"] == [{"from": first["id"], "to": second["id"]}]
        assert body["refs"][second["id"]] == [{"name": "main", "current": True}]
        status, node = await client.get(f"/api/git/edit-history/node/{second['id']}?repo_path={quote(str(repo))}")
        assert node["files"] == [{"path": "app.py", "before": "print('hello')\nvalue = 1\n", "after": "changed\n"}]


@pytest.mark.parametrize(
    "options, expected",
    [
        ({"query": "FIND me"}, [("notes.md", 2)]),
        ({"query": "FIND me", "case_sensitive": True}, []),
        ({"query": r"value\s=\s\d", "regex": True}, [("app.py", 2)]),
        ({"query": "e", "file_pattern": "*.py"}, [("app.py", 1), ("app.py", 2)]),
    ],
)
async def test_search_finds_lines_with_context(backend, workspace, options, expected):
    root, repo, _ = workspace
    async with new_session() as session:
        client = await authorised(session, backend, root)
        status, body = await client.post("/api/search/content", {"paths": [str(repo)], "context_lines": 1, **options})
        assert status == 200, body
        assert [(os.path.basename(r["file"]), r["line"]) for r in body["results"]] == expected
        assert body["truncated"] is False and body["duration_ms"] >= 0
        if expected == [("notes.md", 2)]:
            assert body["results"][0]["context_before"] == ["# Notes"]


async def test_search_caps_results_and_refuses_outside_paths(backend, workspace):
    root, repo, secret = workspace
    (repo / "many.txt").write_text("hit\n" * 50)
    async with new_session() as session:
        client = await authorised(session, backend, root)
        status, body = await client.post("/api/search/content", {"query": "hit", "paths": [str(repo)], "max_results": 10})
        assert len(body["results"]) == 10 and body["truncated"] is True
        status, body = await client.post("/api/search/content", {"query": "secret", "paths": [str(secret.parent)]})
        assert status == 403
        status, body = await client.post("/api/search/content", {"query": "(", "regex": True, "paths": [str(repo)]})
        assert status == 400


async def test_a_runaway_regex_is_stopped_at_the_time_cap_and_the_server_keeps_answering(backend, workspace):
    root, repo, _ = workspace
    (repo / "slow.txt").write_text("a" * 40 + "!\n")
    async with new_session() as session:
        client = await authorised(session, backend, root)
        started = time.monotonic()
        search = asyncio.ensure_future(
            client.post("/api/search/content", {"query": "(a+)+$", "regex": True, "paths": [str(repo)]})
        )
        await asyncio.sleep(0.5)
        status, _ = await client.get("/api/health")
        assert status == 200 and not search.done()
        status, body = await search
        assert status == 200 and body["truncated"] is True
        assert time.monotonic() - started < 60


async def test_access_level_refuses_an_unknown_user(backend):
    async with new_session() as session:
        client = await signed_in_client(session, backend)
        status, body = await client.post("/api/files/access-level", {"user_id": 987654, "level": "read"})
        assert status == 404, body
        status, body = await client.post("/api/files/access-level", {"user_id": "admin", "level": "read"})
        assert status == 200 and body["level"] == "read"
