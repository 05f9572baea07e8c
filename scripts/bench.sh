#!/usr/bin/env bash
# Prints the performance figures of the host. Usage: scripts/bench.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
echo "== backend supervision (development backend, 5 runs)"
"$build/bench/sidecar_bench" 5
echo
echo "== desktop host under Xvfb (development backend, 3 runs)"
/usr/bin/python3 scripts/bench_shell.py "$build/src/lib/zorvi" 3
echo
echo "== chat streaming: store update per chunk of a 50 KB answer"
(cd frontend && NO_COLOR=1 npx vitest run --config vitest.bench.config.ts 2>&1 | grep -E '(runtime|legacy): ')
echo
echo "== orb renderers in Chromium (frame script per animation frame, built interface)"
(cd frontend && node scripts/bench-orb.mjs 5)
echo
echo "== streamed answer rendering in Chromium (50 KB in about 1,000 chunks)"
(cd frontend && node scripts/bench-render.mjs)
echo
echo "== interface (built pages; chat view in Chromium against the development backend, 3 runs)"
node frontend/scripts/report-sizes.mjs
node frontend/scripts/bench-chat.mjs 3
