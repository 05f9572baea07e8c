#!/usr/bin/env bash
# The Debian package: built from the build tree, checked by lintian (no errors,
# no hardening tags),
# its desktop entry and metainfo valid, and its contents, unpacked into a
# temporary root, start and show the splash with a backend from the packaged
# backend folder. Runs on a display (with_display.sh).
#   package_test.sh <source-dir> <build-dir>
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
host=
cleanup() {
  if [ -n "$host" ]; then
    pkill -9 -s "$host" 2>/dev/null || true
    kill -9 "$host" 2>/dev/null || true
  fi
  [ -f "$work/backend.pid" ] && kill -9 "$(cat "$work/backend.pid")" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb=$("$src/scripts/package.sh" "$build" "$work")
echo "package: $(basename "$deb")"

lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"
# The binaries carry the usual hardening: no hardening tag at any level.
hardening=$(lintian --display-info --tag-display-limit 0 "$deb" | grep 'hardening-' || true)
[ -z "$hardening" ] || fail "lintian reports missing hardening: $hardening"

dpkg-deb -x "$deb" "$work/root"
root="$work/root"
desktop="$root/usr/share/applications/com.zorvi.app.desktop"
desktop-file-validate "$desktop" || fail "desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.zorvi.app.metainfo.xml" || fail "metainfo"
grep -qx 'StartupWMClass=Zorvi' "$desktop" || fail "StartupWMClass"
for size in 32x32 128x128 256x256; do
  icon="$root/usr/share/icons/hicolor/$size/apps/com.zorvi.app.png"
  [ -f "$icon" ] || fail "icon $size missing"
  file "$icon" | grep -q "${size/x/ x }," || fail "icon $size has another size: $(file "$icon")"
done
[ -d "$root/usr/lib/zorvi/backend" ] || fail "backend folder missing"
[ "$(readlink "$root/usr/bin/zorvi")" = ../lib/zorvi/zorvi ] || fail "bin/zorvi is not the link"
dpkg-deb -f "$deb" Depends | grep -q 'libwebkit2gtk-4.1-0' || fail "Depends lacks WebKitGTK"

# A backend in the packaged folder that never becomes ready keeps the splash up.
printf '#!/bin/sh\necho $$ > "%s/backend.pid"\nexec sleep 120\n' "$work" \
  >"$root/usr/lib/zorvi/backend/Zorvi"
chmod 0755 "$root/usr/lib/zorvi/backend/Zorvi"
home="$work/home"
mkdir -p "$home"
(cd "$home" && exec env -u ZORVI_BACKEND_PATH HOME="$home" XDG_CONFIG_HOME="$home/.config" \
  XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" SPDLOG_LEVEL=info \
  setsid "$root/usr/bin/zorvi" >"$work/host.log" 2>&1) &
host=$!
splash=
for _ in $(seq 1 300); do
  for id in $(xdotool search --onlyvisible --class Zorvi 2>/dev/null); do
    if xdotool getwindowgeometry "$id" | grep -q 'Geometry: 420x360'; then splash=$id; fi
  done
  [ -n "$splash" ] && break
  sleep 0.1
done
[ -n "$splash" ] || { cat "$work/host.log" >&2; fail "no splash window"; }
for _ in $(seq 1 150); do
  [ -f "$work/backend.pid" ] && break
  sleep 0.1
done
[ -f "$work/backend.pid" ] || { cat "$work/host.log" >&2; fail "packaged backend not started"; }
grep -q "啟動後端 (exe): $root/usr/lib/zorvi/backend/Zorvi" "$work/host.log" ||
  { cat "$work/host.log" >&2; fail "backend not looked up in the packaged folder"; }
echo "package test passed"
