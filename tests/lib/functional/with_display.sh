#!/usr/bin/env bash
# Runs a command on a private Xvfb server and D-Bus session. The server picks
# its own free display number (-displayfd), so parallel tests never collide;
# a server that is not answering once it named its display is replaced.
set -euo pipefail
xvfb=
fifo=$(mktemp -u)
trap '[ -n "$xvfb" ] && kill $xvfb 2>/dev/null; rm -f "$fifo"' EXIT
for attempt in 1 2 3; do
  rm -f "$fifo"
  mkfifo "$fifo"
  Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$fifo" 2>/dev/null &
  xvfb=$!
  read -r display <"$fifo" || display=
  if [ -n "$display" ] && xdpyinfo -display ":$display" >/dev/null 2>&1; then
    break
  fi
  kill $xvfb 2>/dev/null || true
  xvfb=
done
[ -n "$xvfb" ] || { echo "with_display.sh: no X server" >&2; exit 1; }
export DISPLAY=":$display"
dbus-run-session -- "$@"
