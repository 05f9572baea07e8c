"""Git for the workstation, through the real `git` run as an async subprocess.

Every repository and file path is confined to the user's authorised folders
first; file names reach `git` only after `--`, branch names only after
`git check-ref-format`, so nothing from outside becomes an option.
"""

import asyncio
import os
from pathlib import Path

from aiohttp import web

from errors import ApiError, bad_format, json_body
from workstation_roots import confine, current_user, forbidden, roots

GIT_TIMEOUT_S = 30
OUTPUT_CAP = 4 * 1024 * 1024
MAX_FILES = 1000
STATUS_NAMES = {"M": "modified", "A": "added", "D": "deleted", "R": "renamed", "C": "copied", "U": "conflict", "?": "untracked"}


class GitFailed(ApiError):
    def __init__(self, message):
        super().__init__(400, "GIT_4001", message.strip()[:2000] or "git failed")


async def git(repo, *args, check=True, env=None, stdin=None):
    """Runs git in `repo`; answers its standard output, or raises with its error text."""
    environment = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.environ.get("HOME", "/tmp"),
        "LANG": "C.UTF-8",
        "GIT_TERMINAL_PROMPT": "0",
        "GIT_OPTIONAL_LOCKS": "0",
        **(env or {}),
    }
    proc = await asyncio.create_subprocess_exec(
        "git",
        "-c",
        "core.quotepath=false",
        "-C",
        str(repo),
        *args,
        stdin=asyncio.subprocess.DEVNULL if stdin is None else asyncio.subprocess.PIPE,
        stdout=asyncio.subprocess.PIPE,
        stderr=asyncio.subprocess.PIPE,
        env=environment,
        start_new_session=True,
    )
    try:
        out, err = await asyncio.wait_for(proc.communicate(stdin), GIT_TIMEOUT_S)
    except asyncio.TimeoutError:
        proc.kill()
        await proc.wait()
        raise GitFailed("git took too long") from None
    text = out[:OUTPUT_CAP].decode("utf-8", "replace")
    if check and proc.returncode != 0:
        raise GitFailed(err.decode("utf-8", "replace") or text)
    return text


async def repo_root(app, user, value):
    path = confine(app, user, value, "repo_path")
    if not path.is_dir():
        raise ApiError(404, "RES_2001", "repository folder not found")
    top = (await git(path, "rev-parse", "--show-toplevel")).strip()
    root = Path(os.path.realpath(top))
    # A folder inside a root may belong to a repository that starts above it.
    return confine(app, user, str(root), "repo_path")


def _files(app, user, repo, body):
    files = body.get("files")
    if not isinstance(files, list) or not files or len(files) > MAX_FILES:
        raise bad_format("files", f"a list of 1 to {MAX_FILES} paths")
    out = []
    for value in files:
        if not isinstance(value, str) or not value.strip():
            raise bad_format("files", "paths")
        path = Path(value) if os.path.isabs(value) else repo / value
        resolved = Path(os.path.realpath(path.parent)) / path.name
        confine(app, user, str(resolved.parent), "files")
        if resolved != repo and repo not in resolved.parents:
            raise forbidden("the file lies outside the repository")
        out.append(os.path.relpath(resolved, repo))
    return out


def _branch_name(value, field="branch"):
    if not isinstance(value, str) or not value.strip() or value.startswith("-") or len(value) > 250:
        raise bad_format(field, "a branch name")
    return value


async def _valid_branch(repo, value, field="branch"):
    name = _branch_name(value, field)
    try:
        await git(repo, "check-ref-format", "--branch", name)
    except GitFailed:
        raise bad_format(field, "a branch name") from None
    return name


def _numstat(text):
    counts = {}
    for line in text.splitlines():
        parts = line.split("\t")
        if len(parts) >= 3:
            add, rem = parts[0], parts[1]
            counts[parts[-1]] = (int(add) if add.isdigit() else 0, int(rem) if rem.isdigit() else 0)
    return counts


async def _status(repo):
    raw = await git(repo, "status", "--porcelain=v1", "-z", "--branch", "--untracked-files=all")
    staged_counts = _numstat(await git(repo, "diff", "--cached", "--numstat", check=False))
    unstaged_counts = _numstat(await git(repo, "diff", "--numstat", check=False))
    records = raw.split("\0")
    branch = ""
    files = []
    i = 0
    while i < len(records):
        rec = records[i]
        i += 1
        if not rec:
            continue
        if rec.startswith("## "):
            head = rec[3:]
            branch = head.split("...")[0].replace("No commits yet on ", "").strip()
            continue
        x, y, path = rec[0], rec[1], rec[3:]
        old_path = None
        if x in "RC":
            old_path = records[i]
            i += 1
        if x == "?":
            add = 0
            try:
                with open(repo / path, "rb") as f:
                    add = f.read(OUTPUT_CAP).count(b"\n")
            except OSError:
                pass
            files.append(_entry(path, None, "?", False, (add, 0)))
            continue
        conflict = "U" in (x, y) or (x, y) in (("A", "A"), ("D", "D"))
        if conflict:
            files.append(_entry(path, old_path, "U", False, unstaged_counts.get(path, (0, 0))))
            continue
        if x not in (" ", "!"):
            files.append(_entry(path, old_path, x, True, staged_counts.get(path, (0, 0))))
        if y not in (" ", "!"):
            files.append(_entry(path, None, y, False, unstaged_counts.get(path, (0, 0))))
    return {"branch": branch, "clean": not files, "files": files}


def _entry(path, old_path, letter, staged, counts):
    return {
        "path": path,
        "old_path": old_path,
        "status": STATUS_NAMES.get(letter, "modified"),
        "staged": staged,
        "additions": counts[0],
        "deletions": counts[1],
    }


async def status(request):
    user = current_user(request)
    repo = await repo_root(request.app, user, request.query.get("repo_path"))
    return web.json_response({"repo_path": str(repo), **await _status(repo)})


async def diff(request):
    user = current_user(request)
    repo = await repo_root(request.app, user, request.query.get("repo_path"))
    staged = request.query.get("staged") == "true"
    args = ["diff", "--no-color", "--no-ext-diff"] + (["--cached"] if staged else [])
    file_path = request.query.get("file_path")
    files = _files(request.app, user, repo, {"files": [file_path]}) if file_path else []
    text = await git(repo, *args, "--", *files)
    if not text and file_path and not staged:
        # An untracked file: its whole content as added lines.
        listed = await git(repo, "ls-files", "--others", "--exclude-standard", "--", *files)
        if listed.strip():
            text = await git(repo, "diff", "--no-color", "--no-index", "--", "/dev/null", files[0], check=False)
    additions = sum(1 for l in text.splitlines() if l.startswith("+") and not l.startswith("+++"))
    deletions = sum(1 for l in text.splitlines() if l.startswith("-") and not l.startswith("---"))
    return web.json_response(
        {"file_path": file_path, "diff": text, "stats": {"additions": additions, "deletions": deletions}}
    )


async def _has_head(repo):
    return bool((await git(repo, "rev-parse", "--verify", "-q", "HEAD", check=False)).strip())


async def stage(request):
    user = current_user(request)
    body = await json_body(request)
    repo = await repo_root(request.app, user, body.get("repo_path"))
    await git(repo, "add", "-A", "--", *_files(request.app, user, repo, body))
    return web.json_response({"success": True})


async def unstage(request):
    user = current_user(request)
    body = await json_body(request)
    repo = await repo_root(request.app, user, body.get("repo_path"))
    files = _files(request.app, user, repo, body)
    if await _has_head(repo):
        await git(repo, "reset", "-q", "HEAD", "--", *files)
    else:
        await git(repo, "rm", "-q", "--cached", "-r", "--", *files)
    return web.json_response({"success": True})


async def discard(request):
    user = current_user(request)
    body = await json_body(request)
    repo = await repo_root(request.app, user, body.get("repo_path"))
    files = _files(request.app, user, repo, body)
    tracked = (await git(repo, "ls-files", "--", *files)).splitlines()
    tracked_set = set(tracked)
    if tracked:
        await git(repo, "checkout", "-q", "--", *tracked)
    for name in files:
        if name not in tracked_set:
            path = repo / name
            if path.is_file() or path.is_symlink():
                path.unlink()
    return web.json_response({"success": True})


async def _identity_env(repo, user):
    """An author for repositories (such as fresh ones) that name none."""
    if (await git(repo, "config", "user.email", check=False)).strip():
        return {}
    name = user.get("display_name") or user.get("username") or "Zorvi"
    email = f"{user.get('username') or 'user'}@zorvi.invalid"
    return {"GIT_AUTHOR_NAME": name, "GIT_AUTHOR_EMAIL": email, "GIT_COMMITTER_NAME": name, "GIT_COMMITTER_EMAIL": email}


async def commit(request):
    user = current_user(request)
    body = await json_body(request)
    repo = await repo_root(request.app, user, body.get("repo_path"))
    message = body.get("message")
    if not isinstance(message, str) or not message.strip() or len(message) > 20_000:
        raise bad_format("message", "a commit message")
    await git(repo, "commit", "-q", "-F", "-", env=await _identity_env(repo, user), stdin=message.encode("utf-8"))
    head = (await git(repo, "rev-parse", "HEAD")).strip()
    return web.json_response({"success": True, "commit_hash": head})


LOG_FORMAT = "%H%x1f%h%x1f%s%x1f%an%x1f%aI%x1f%P%x1e"


def _commits(text):
    commits = []
    for rec in text.split("\x1e"):
        rec = rec.strip("\n")
        if not rec:
            continue
        parts = rec.split("\x1f")
        if len(parts) < 6:
            continue
        commits.append(
            {
                "hash": parts[0],
                "short_hash": parts[1],
                "message": parts[2],
                "author": parts[3],
                "date": parts[4],
                "parents": parts[5].split(),
            }
        )
    return commits


def _limit(value, default, top):
    try:
        return max(1, min(top, int(value if value is not None else default)))
    except ValueError:
        raise bad_format("limit", "a whole number") from None


async def log(request):
    user = current_user(request)
    repo = await repo_root(request.app, user, request.query.get("repo_path"))
    limit = _limit(request.query.get("limit"), 20, 500)
    if not await _has_head(repo):
        return web.json_response({"commits": []})
    text = await git(repo, "log", f"-n{limit}", f"--format={LOG_FORMAT}")
    return web.json_response({"commits": _commits(text)})


async def branches(request):
    user = current_user(request)
    repo = await repo_root(request.app, user, request.query.get("repo_path"))
    text = await git(
        repo, "for-each-ref", "--format=%(refname:short)%1f%(HEAD)%1f%(contents:subject)", "refs/heads"
    )
    out = []
    for line in text.splitlines():
        parts = line.split("\x1f")
        if len(parts) == 3:
            out.append({"name": parts[0], "is_current": parts[1] == "*", "last_commit": parts[2]})
    return web.json_response({"branches": out})


async def checkout(request):
    user = current_user(request)
    body = await json_body(request)
    repo = await repo_root(request.app, user, body.get("repo_path"))
    branch = await _valid_branch(repo, body.get("branch"))
    known = (await git(repo, "for-each-ref", "--format=%(refname:short)", "refs/heads")).splitlines()
    if branch not in known:
        raise ApiError(404, "RES_2001", "branch not found")
    await git(repo, "checkout", "-q", branch, "--")
    return web.json_response({"success": True, "branch": branch})


async def _worktrees(repo):
    text = await git(repo, "worktree", "list", "--porcelain")
    found = []
    current = {}
    for line in text.splitlines() + [""]:
        if not line:
            if current:
                found.append(current)
            current = {}
            continue
        key, _, value = line.partition(" ")
        if key == "worktree":
            current = {"path": value, "branch": None, "head": None, "is_main": not found}
        elif key == "HEAD":
            current["head"] = value
        elif key == "branch":
            current["branch"] = value.removeprefix("refs/heads/")
    for tree in found:
        if os.path.isdir(tree["path"]):
            tree["dirty"] = bool((await git(tree["path"], "status", "--porcelain", check=False)).strip())
        else:
            tree["dirty"] = False
    return found


async def worktrees(request):
    user = current_user(request)
    repo = await repo_root(request.app, user, request.query.get("repo_path"))
    return web.json_response({"worktrees": await _worktrees(repo)})


async def _linked_worktree(app, user, repo, body):
    wanted = confine(app, user, body.get("worktree_path"), "worktree_path")
    for tree in await _worktrees(repo):
        if Path(os.path.realpath(tree["path"])) == wanted:
            if tree["is_main"]:
                raise forbidden("the main worktree cannot be merged or discarded")
            return tree
    raise ApiError(404, "RES_2001", "worktree not found")


async def merge_worktree(request):
    user = current_user(request)
    body = await json_body(request)
    repo = await repo_root(request.app, user, body.get("repo_path"))
    branch = await _valid_branch(repo, body.get("branch"))
    tree = await _linked_worktree(request.app, user, repo, body)
    if tree["branch"] != branch:
        raise ApiError(409, "GIT_4009", "the worktree is not on that branch")
    source = (await git(repo, "rev-parse", "--verify", f"refs/heads/{branch}")).strip()
    target = (await git(repo, "rev-parse", "--verify", "HEAD")).strip()
    # Both sides must still be what the user looked at when asking.
    for field, actual in (("expected_source_commit", source), ("expected_target_commit", target)):
        expected = body.get(field)
        if expected is not None and (not isinstance(expected, str) or not actual.startswith(expected) or not expected):
            raise ApiError(409, "GIT_4009", f"{field} no longer matches: the branch moved", field=field)
    if tree["dirty"]:
        raise ApiError(409, "GIT_4009", "the worktree has uncommitted changes")
    env = await _identity_env(repo, user)
    await git(repo, "merge", "--no-ff", "--no-edit", f"refs/heads/{branch}", env=env)
    merged = (await git(repo, "rev-parse", "HEAD")).strip()
    removed = False
    if body.get("remove_after", True) is not False:
        await git(repo, "worktree", "remove", tree["path"])
        await git(repo, "branch", "-d", branch)
        removed = True
    return web.json_response({"success": True, "merge_commit": merged, "removed": removed})


async def discard_worktree(request):
    user = current_user(request)
    body = await json_body(request)
    repo = await repo_root(request.app, user, body.get("repo_path"))
    tree = await _linked_worktree(request.app, user, repo, body)
    branch = body.get("branch")
    if branch is not None:
        branch = await _valid_branch(repo, branch)
        if tree["branch"] != branch:
            raise ApiError(409, "GIT_4009", "the worktree is not on that branch")
    await git(repo, "worktree", "remove", "--force", tree["path"])
    if branch:
        await git(repo, "branch", "-D", branch)
    return web.json_response({"success": True})


async def _history_repo(request, user):
    value = request.query.get("repo_path")
    if value:
        return await repo_root(request.app, user, value)
    for root in roots(request.app, user):
        try:
            return await repo_root(request.app, user, str(root))
        except ApiError:
            continue
    return None


def _admin(request):
    user = current_user(request)
    if user.get("role") != "admin":
        raise forbidden("the edit history is open to administrators only")
    return user


async def edit_history_graph(request):
    user = _admin(request)
    repo = await _history_repo(request, user)
    limit = _limit(request.query.get("limit"), 60, 500)
    if repo is None or not await _has_head(repo):
        return web.json_response({"nodes": [], "edges": [], "refs": {}})
    branch = request.query.get("branch")
    if branch:
        branch = await _valid_branch(repo, branch)
        target = [f"refs/heads/{branch}"]
    else:
        target = ["--branches"]
    text = await git(repo, "log", "--topo-order", f"-n{limit}", f"--format={LOG_FORMAT}", *target, "--")
    commits = _commits(text)
    ids = {c["hash"] for c in commits}
    nodes = [
        {
            "id": c["hash"],
            "parent_id": next((p for p in c["parents"] if p in ids), None),
            "actor": "human",
            "operation": "commit",
            "intent": c["message"],
            "timestamp": c["date"],
            "author": c["author"],
        }
        for c in commits
    ]
    edges = [{"from": p, "to": c["hash"]} for c in commits for p in c["parents"] if p in ids]
    refs = {}
    heads = await git(repo, "for-each-ref", "--format=%(refname:short)%1f%(objectname)%1f%(HEAD)", "refs/heads")
    for line in heads.splitlines():
        name, obj, head = (line.split("\x1f") + ["", "", ""])[:3]
        if obj in ids:
            refs.setdefault(obj, []).append({"name": name, "current": head == "*"})
    return web.json_response({"nodes": nodes, "edges": edges, "refs": refs})


async def edit_history_node(request):
    user = _admin(request)
    repo = await _history_repo(request, user)
    node = request.match_info["id"]
    if repo is None or not (len(node) in (40, 64) and all(ch in "0123456789abcdef" for ch in node)):
        raise ApiError(404, "RES_2001", "node not found")
    text = await git(repo, "show", "-s", f"--format={LOG_FORMAT}", node, "--", check=False)
    commits = _commits(text)
    if not commits:
        raise ApiError(404, "RES_2001", "node not found")
    c = commits[0]
    parent = c["parents"][0] if c["parents"] else None
    names = await git(repo, "diff-tree", "--no-commit-id", "-r", "--name-only", "--root", node)
    files = []
    for name in names.splitlines()[:50]:
        before = await git(repo, "show", f"{parent}:{name}", check=False) if parent else ""
        after = await git(repo, "show", f"{node}:{name}", check=False)
        files.append({"path": name, "before": before, "after": after})
    return web.json_response(
        {
            "id": c["hash"],
            "actor": "human",
            "operation": "commit",
            "intent": c["message"],
            "timestamp": c["date"],
            "author": c["author"],
            "files": files,
        }
    )


def add_routes(app):
    app.router.add_get("/api/git/status", status)
    app.router.add_get("/api/git/diff", diff)
    app.router.add_post("/api/git/stage", stage)
    app.router.add_post("/api/git/unstage", unstage)
    app.router.add_post("/api/git/discard", discard)
    app.router.add_post("/api/git/commit", commit)
    app.router.add_get("/api/git/log", log)
    app.router.add_get("/api/git/branches", branches)
    app.router.add_post("/api/git/checkout", checkout)
    app.router.add_get("/api/git/worktrees", worktrees)
    app.router.add_post("/api/git/worktrees/merge", merge_worktree)
    app.router.add_post("/api/git/worktrees/discard", discard_worktree)
    app.router.add_get("/api/git/edit-history/graph", edit_history_graph)
    app.router.add_get("/api/git/edit-history/node/{id}", edit_history_node)
