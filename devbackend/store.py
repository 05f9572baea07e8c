"""SQLite persistence: users, tokens, folders, conversations, messages, per-user settings.

Every statement is parameterised; outside text never becomes SQL.
"""

import json
import os
import sqlite3
from datetime import datetime, timezone

SCHEMA = """
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    username TEXT NOT NULL UNIQUE,
    display_name TEXT NOT NULL DEFAULT '',
    role TEXT NOT NULL,
    password_hash TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
    digest TEXT PRIMARY KEY,
    kind TEXT NOT NULL,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    expires_at REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS folders (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    icon TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS conversations (
    id INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    title TEXT NOT NULL DEFAULT '',
    pinned INTEGER NOT NULL DEFAULT 0,
    shared INTEGER NOT NULL DEFAULT 0,
    folder_id INTEGER REFERENCES folders(id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS messages (
    id INTEGER PRIMARY KEY,
    conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    model TEXT,
    tokens INTEGER,
    cost_usd REAL,
    rating INTEGER,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    value TEXT NOT NULL,
    PRIMARY KEY (user_id, name)
);
"""


def now_iso():
    return datetime.now(timezone.utc).isoformat(timespec="milliseconds")


def _like_pattern(text):
    escaped = text.replace("\\", "\\\\").replace("%", "\\%").replace("_", "\\_")
    return f"%{escaped}%"


def make_private(folder):
    """The data folder and everything in it are the user's alone: new files come out 0600 and
    folders 0700 (the umask), and those an earlier run left readable are narrowed."""
    os.umask(0o077)
    folder.mkdir(mode=0o700, parents=True, exist_ok=True)
    for root, dirs, files in os.walk(folder):
        os.chmod(root, 0o700)
        for name in files:
            path = os.path.join(root, name)
            if not os.path.islink(path):
                os.chmod(path, 0o600)


class Store:
    def __init__(self, path):
        make_private(path.parent)
        self.db = sqlite3.connect(path, isolation_level=None)
        self.db.row_factory = sqlite3.Row
        self.db.execute("PRAGMA foreign_keys = ON")
        self.db.execute("PRAGMA journal_mode = WAL")
        self.db.executescript(SCHEMA)

    def close(self):
        self.db.close()

    def _one(self, sql, *args):
        row = self.db.execute(sql, args).fetchone()
        return dict(row) if row else None

    def _all(self, sql, *args):
        return [dict(row) for row in self.db.execute(sql, args).fetchall()]

    # users and tokens

    def user_by_name(self, username):
        return self._one("SELECT * FROM users WHERE username = ?", username)

    def user_by_id(self, user_id):
        return self._one("SELECT * FROM users WHERE id = ?", user_id)

    def create_user(self, username, role, password_hash, display_name=""):
        cur = self.db.execute(
            "INSERT INTO users (username, display_name, role, password_hash, created_at) VALUES (?, ?, ?, ?, ?)",
            (username, display_name, role, password_hash, now_iso()),
        )
        return cur.lastrowid

    def add_token(self, digest, kind, user_id, expires_at):
        self.db.execute(
            "INSERT INTO tokens (digest, kind, user_id, expires_at) VALUES (?, ?, ?, ?)",
            (digest, kind, user_id, expires_at),
        )

    def token(self, digest, kind):
        return self._one("SELECT * FROM tokens WHERE digest = ? AND kind = ?", digest, kind)

    def drop_token(self, digest):
        self.db.execute("DELETE FROM tokens WHERE digest = ?", (digest,))

    def drop_expired_tokens(self, now):
        self.db.execute("DELETE FROM tokens WHERE expires_at < ?", (now,))

    # folders

    def folders(self, user_id):
        return self._all("SELECT id, name, icon FROM folders WHERE user_id = ? ORDER BY id", user_id)

    def create_folder(self, user_id, name, icon):
        cur = self.db.execute(
            "INSERT INTO folders (user_id, name, icon, created_at) VALUES (?, ?, ?, ?)",
            (user_id, name, icon, now_iso()),
        )
        return {"id": cur.lastrowid, "name": name, "icon": icon}

    def folder(self, user_id, folder_id):
        return self._one("SELECT id, name, icon FROM folders WHERE id = ? AND user_id = ?", folder_id, user_id)

    def delete_folder(self, user_id, folder_id):
        return self.db.execute("DELETE FROM folders WHERE id = ? AND user_id = ?", (folder_id, user_id)).rowcount > 0

    # conversations

    _SUMMARY = """SELECT c.id, c.title, c.pinned, c.shared, c.folder_id, c.created_at, c.updated_at,
                         (SELECT COUNT(*) FROM messages m WHERE m.conversation_id = c.id) AS message_count
                  FROM conversations c"""

    @staticmethod
    def _summary(row):
        row["pinned"] = bool(row["pinned"])
        row["shared"] = bool(row["shared"])
        return row

    def conversations(self, user_id, search=None, limit=None):
        sql, args = self._SUMMARY + " WHERE c.user_id = ?", [user_id]
        if search:
            sql += """ AND (c.title LIKE ? ESCAPE '\\' OR EXISTS (SELECT 1 FROM messages m
                       WHERE m.conversation_id = c.id AND m.content LIKE ? ESCAPE '\\'))"""
            args += [_like_pattern(search)] * 2
        sql += " ORDER BY c.pinned DESC, c.updated_at DESC, c.id DESC"
        if limit is not None:
            sql += " LIMIT ?"
            args.append(limit)
        return [self._summary(r) for r in self._all(sql, *args)]

    def shared_conversations(self):
        rows = self._all(self._SUMMARY + " WHERE c.shared = 1 ORDER BY c.updated_at DESC, c.id DESC")
        return [self._summary(r) for r in rows]

    def conversation(self, user_id, conv_id):
        row = self._one(self._SUMMARY + " WHERE c.id = ? AND c.user_id = ?", conv_id, user_id)
        return self._summary(row) if row else None

    def create_conversation(self, user_id, title="", folder_id=None):
        stamp = now_iso()
        cur = self.db.execute(
            "INSERT INTO conversations (user_id, title, folder_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?)",
            (user_id, title, folder_id, stamp, stamp),
        )
        return self.conversation(user_id, cur.lastrowid)

    def update_conversation(self, user_id, conv_id, **fields):
        allowed = {"title", "pinned", "shared", "folder_id"}
        assert set(fields) <= allowed, fields
        sets = ", ".join(f"{name} = ?" for name in fields)
        self.db.execute(
            f"UPDATE conversations SET {sets}, updated_at = ? WHERE id = ? AND user_id = ?",
            (*fields.values(), now_iso(), conv_id, user_id),
        )

    def touch(self, conv_id):
        self.db.execute("UPDATE conversations SET updated_at = ? WHERE id = ?", (now_iso(), conv_id))

    def delete_conversation(self, user_id, conv_id):
        cur = self.db.execute("DELETE FROM conversations WHERE id = ? AND user_id = ?", (conv_id, user_id))
        return cur.rowcount > 0

    # messages

    def messages(self, conv_id):
        rows = self._all(
            "SELECT id, role, content, model, tokens, cost_usd, rating, created_at FROM messages"
            " WHERE conversation_id = ? ORDER BY id",
            conv_id,
        )
        for row in rows:
            for key in ("model", "tokens", "cost_usd", "rating"):
                if row[key] is None:
                    del row[key]
        return rows

    def add_message(self, conv_id, role, content, model=None, tokens=None, cost_usd=None):
        cur = self.db.execute(
            "INSERT INTO messages (conversation_id, role, content, model, tokens, cost_usd, created_at)"
            " VALUES (?, ?, ?, ?, ?, ?, ?)",
            (conv_id, role, content, model, tokens, cost_usd, now_iso()),
        )
        self.touch(conv_id)
        return cur.lastrowid

    def delete_messages_from(self, conv_id, first_id):
        self.db.execute("DELETE FROM messages WHERE conversation_id = ? AND id >= ?", (conv_id, first_id))

    def rate_message(self, message_id, rating):
        self.db.execute("UPDATE messages SET rating = ? WHERE id = ?", (rating, message_id))

    # per-user settings (JSON values)

    def setting(self, user_id, name):
        row = self._one("SELECT value FROM settings WHERE user_id = ? AND name = ?", user_id, name)
        return json.loads(row["value"]) if row else None

    def put_setting(self, user_id, name, value):
        self.db.execute(
            "INSERT INTO settings (user_id, name, value) VALUES (?, ?, ?)"
            " ON CONFLICT (user_id, name) DO UPDATE SET value = excluded.value",
            (user_id, name, json.dumps(value)),
        )
