#!/usr/bin/env bash
# Installs what is needed, builds the whole project (optimised, no
# sanitizers) and runs the client's main job.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

"$top/scripts/setup.sh"

build="${ZV_BUILD_DIR:-$top/build/release}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF "${launcher[@]}"
cmake --build "$build" -j "$(nproc)"

# Until the desktop client exists, the main job is the newest demo.
exec "$build/tools/zvinfo/zvinfo" "$@"
