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
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; starting Zorvi inside a virtual X server (xvfb-run)" >&2
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$host"
fi
exec "$host"
