#!/usr/bin/env bash
# Builds and runs every test. With --sanitize: the same under
# address and undefined-behaviour sanitizers, in a build directory of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--sanitize" ]; then
  dir="$root/build-sanitize"
  # Debug keeps the assertions (the 1-based views check their bounds); -O1
  # keeps the Eigen-heavy methods fast enough for long step loops.
  bash "$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DKALMO_SANITIZE=ON
  export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  dir="$root/build"
  bash "$root/scripts/build.sh" "$dir"
fi
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$(nproc)"
