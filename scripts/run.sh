#!/usr/bin/env bash
# Starts the built host with the development backend: the host looks for
# main.py in its working directory when no packaged backend is installed.
#   scripts/run.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
host="$build/src/lib/zorvi"
if [ ! -x "$host" ]; then
  echo "run: $host is missing; build it first (make build)" >&2
  exit 1
fi
cd "$root/devbackend"
# The development backend wants Debian's python3 (it has aiohttp).
export PATH="/usr/bin:$PATH"
# The backend creates its administrator on first start and prints the password
# once, in the host's log, which shows only errors by default. Creating it here
# first puts the password in front of the user.
python3 - <<'PY'
import auth, config, store
settings = config.load()
accounts = store.Store(settings.database)
try:
    password = auth.Auth(accounts, settings).ensure_admin()
finally:
    accounts.close()
if password:
    print(f"run: administrator account created: user admin, password {password}")
    print("run: it is shown only this once; the desktop app signs in by itself")
PY
echo "run: browser mode: http://127.0.0.1:8080/ while Zorvi runs (the next free port up to 8090 if 8080 is taken)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; starting Zorvi inside a virtual X server (xvfb-run)" >&2
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$host"
fi
exec "$host"
