#!/usr/bin/env bash
# The main job: installs what is missing, builds the libraries and the example program
# (no sanitizers, no tests) and runs the example.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VXR_RUN_BUILD_DIR:-$root/build/run}"

bash "$root/scripts/setup.sh"
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVXR_SANITIZE=OFF \
      -DVXR_BUILD_TESTS=OFF -DVXR_BUILD_BENCH=OFF > "$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j"$(nproc)"
"$build/bin/vxr_example" "$@"
