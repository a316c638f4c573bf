#!/usr/bin/env bash
# Builds everything, then replays the host program's built-in default scenario
# through the command_relay_slow model library and prints its outputs and
# events as CSV. Arguments replace the model: main.sh <model> [scenario.csv].
# Standard output holds the CSV alone: the installer's and the build's
# progress goes to standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" "$root/build" >&2
[ $# -eq 0 ] && set -- command_relay_slow
exec "$root/build/host/kalmo_host" "$@"
