#!/usr/bin/env bash
# Installs the build dependencies on Debian 12 (run as root, or with sudo
# available); returns at once when everything is already present.
set -euo pipefail
packages=(cmake ninja-build g++ libsundials-dev libeigen3-dev liblapack-dev libblas-dev
          libgtest-dev libbenchmark-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
