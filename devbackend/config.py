"""Settings of the development backend, read once from the environment."""

import os
from dataclasses import dataclass
from pathlib import Path

VERSION = "1.0.0-dev"
HERE = Path(__file__).resolve().parent


def _int_env(name, default, low=None, high=None):
    raw = os.environ.get(name, "").strip()
    try:
        value = int(raw)
    except ValueError:
        return default
    if (low is not None and value < low) or (high is not None and value > high):
        return default
    return value


def _float_env(name, default):
    try:
        value = float(os.environ.get(name, ""))
    except ValueError:
        return default
    return value if value >= 0 else default


@dataclass(frozen=True)
class Settings:
    app_dir: Path
    port: int
    parent_pid: int | None
    instance_token: str | None
    dist_dir: Path
    chunk_delay_s: float
    access_ttl_s: int
    refresh_ttl_s: int
    ticket_ttl_s: int
    approval_timeout_s: float
    ollama_url: str
    host_origins: frozenset

    @property
    def data_dir(self) -> Path:
        return self.app_dir / "data"

    @property
    def pid_file(self) -> Path:
        return self.data_dir / ".pid"

    @property
    def database(self) -> Path:
        return self.data_dir / "devbackend.sqlite3"


def load() -> Settings:
    # The host passes an empty ZORVI_APP_DIR and then looks for our files
    # relative to the working directory it gave us, so we do the same.
    app_dir = os.environ.get("ZORVI_APP_DIR", "").strip()
    parent = _int_env("TAURI_PARENT_PID", 0, low=1)
    origins = {o.strip().rstrip("/") for o in os.environ.get("ZORVI_HOST_ORIGINS", "").split(",")}
    return Settings(
        app_dir=Path(app_dir).resolve() if app_dir else Path.cwd(),
        port=_int_env("BACKEND_PORT", 8080, low=1, high=65535),
        parent_pid=parent or None,
        instance_token=os.environ.get("ZORVI_SIDECAR_INSTANCE_TOKEN") or None,
        dist_dir=Path(os.environ.get("ZORVI_DEVBACKEND_DIST") or HERE.parent / "frontend" / "dist").resolve(),
        chunk_delay_s=_float_env("ZORVI_DEVBACKEND_CHUNK_DELAY_MS", 35.0) / 1000.0,
        access_ttl_s=_int_env("ZORVI_DEVBACKEND_ACCESS_TTL", 15 * 60, low=1),
        refresh_ttl_s=_int_env("ZORVI_DEVBACKEND_REFRESH_TTL", 7 * 24 * 3600, low=1),
        ticket_ttl_s=30,
        approval_timeout_s=_float_env("ZORVI_DEVBACKEND_APPROVAL_TIMEOUT_S", 120.0),
        ollama_url=(os.environ.get("ZORVI_DEVBACKEND_OLLAMA_URL") or "http://127.0.0.1:11434").rstrip("/"),
        host_origins=frozenset(o for o in origins if o),
    )
