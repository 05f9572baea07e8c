#!/usr/bin/env bash
# Runs a command on a private Xvfb server and D-Bus session. The server picks
# its own free display number (-displayfd), so parallel tests never collide.
set -euo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 5 -screen 0 1600x1000x24 -nolisten tcp 5>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$fifo"' EXIT
read -r display <"$fifo"
export DISPLAY=":$display"
dbus-run-session -- "$@"
