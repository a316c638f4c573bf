#!/usr/bin/env bash
# Installs the build dependencies on Debian 12 (run as root, or with sudo
# available); returns at once when everything is already present.
set -euo pipefail
packages=(cmake ninja-build g++ libsundials-dev libeigen3-dev liblapack-dev libblas-dev
          libgtest-dev libbenchmark-dev
          locales)  # locales: the tests build a decimal-comma locale to check number texts
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
# env passes the setting through sudo, which would drop an exported variable.
as_root+=(env DEBIAN_FRONTEND=noninteractive)
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
