#!/usr/bin/env bash
# Runs a command on a private Xvfb server and D-Bus session. The server picks
# its own free display number (-displayfd), so parallel tests never collide;
# a server that is not answering once it named its display is replaced.
# -noreset: by default the server starts over whenever its last client leaves,
# and tests poll it with short-lived clients (xdotool) while a host connects.
# On the way out the server is waited for, so that no test's server is still
# giving up its display while the next test's server claims one.
set -euo pipefail
xvfb=
fifo=$(mktemp -u)
stop_server() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -f "$fifo"
}
trap stop_server EXIT
for attempt in 1 2 3; do
  rm -f "$fifo"
  mkfifo "$fifo"
  Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp -noreset 5>"$fifo" 2>/dev/null &
  xvfb=$!
  read -r display <"$fifo" || display=
  if [ -n "$display" ] && xdpyinfo -display ":$display" >/dev/null 2>&1; then
    break
  fi
  stop_server
  xvfb=
done
[ -n "$xvfb" ] || { echo "with_display.sh: no X server" >&2; exit 1; }
export DISPLAY=":$display"
dbus-run-session -- "$@"
