#!/usr/bin/env bash
# Builds the Debian package of the host from a built tree:
#   scripts/package.sh [build-dir] [output-dir]
# The package holds what `cmake --install` puts under /usr (see
# packaging/CMakeLists.txt), stripped, with its dependencies computed from the
# libraries the launcher and the host library link (dpkg-shlibdeps). Prints
# the package's path.
set -euo pipefail
umask 022
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build="$root/$build" ;; esac
out=${2:-$build}
mkdir -p "$out"
out=$(cd "$out" && pwd)

package=zorvi
version=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$root/frontend/package.json" | head -n1)
arch=$(dpkg --print-architecture)
maintainer="Zorvi developers <dev@zorvi.app>"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
tree="$stage/tree"
DESTDIR="$tree" cmake --install "$build" --prefix /usr --strip >/dev/null

doc="$tree/usr/share/doc/$package"
install -d "$doc"
install -m 0644 "$root/packaging/linux/copyright" "$doc/copyright"
{
  echo "$package ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- $maintainer  $(date -R -u -d "@${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}")"
} | gzip -9n >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

# dpkg-shlibdeps wants to run in a source tree with a control file.
mkdir -p "$stage/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$stage/debian/control"
depends=$(cd "$stage" && dpkg-shlibdeps -O "tree/usr/lib/$package/$package" \
  "tree/usr/lib/$package/libzorvi-host.so" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')

install -d "$tree/DEBIAN"
cat >"$tree/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$tree" | cut -f1)
Depends: $depends
Recommends: fonts-noto-color-emoji
Section: utils
Priority: optional
Homepage: https://zorvi.app
Description: desktop AI assistant with a floating orb
 Zorvi keeps a floating orb on the desktop, opens quick actions and its main
 window from the tray or global shortcuts, and talks to its assistant service
 on this computer.
 .
 A packaged assistant service is looked up in /usr/lib/zorvi/backend.
CONTROL
(cd "$tree" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$tree/DEBIAN/md5sums"
chmod 0644 "$tree/DEBIAN/control" "$tree/DEBIAN/md5sums"

deb="$out/${package}_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$tree" "$deb" >/dev/null
echo "$deb"
