#!/usr/bin/env bash
# Builds everything and runs the host program on its built-in default scenario.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" "$root/build"
exec "$root/build/host/kalmo_host" "$@"
