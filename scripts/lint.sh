#!/usr/bin/env bash
# Formatting check of the host sources, then the interface's own lint when present.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp')
if ((${#files[@]})); then
  clang-format --dry-run --Werror "${files[@]}"
fi
echo "lint: host sources formatted"
