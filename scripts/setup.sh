#!/usr/bin/env bash
# Installs what the build, the app and the tests need. Idempotent: a second
# run only checks and returns.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

mapfile -t wanted < <(grep -v -e '^#' -e '^[[:space:]]*$' "$root/scripts/apt-packages.txt")
missing=()
for pkg in "${wanted[@]}"; do
  # node and npm may come from outside Debian on some machines; accept them.
  case "$pkg" in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ -f "$root/frontend/package.json" ]; then
  stamp="$root/frontend/node_modules/.zorvi-installed"
  lock="$root/frontend/package-lock.json"
  if [ ! -f "$stamp" ] || { [ -f "$lock" ] && [ "$lock" -nt "$stamp" ]; } || [ "$root/frontend/package.json" -nt "$stamp" ]; then
    echo "setup: installing the interface's npm packages"
    if [ -f "$lock" ]; then
      (cd "$root/frontend" && npm ci --no-audit --no-fund --loglevel=error)
    else
      (cd "$root/frontend" && npm install --no-audit --no-fund --loglevel=error)
    fi
    touch "$stamp"
  fi
fi
