#!/usr/bin/env bash
# Installs the Debian packages the door needs to build and test, when missing.
set -euo pipefail
need=(cmake ninja-build g++ pkg-config libncurses-dev libvterm-dev libtelnet-dev
      googletest libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev)
[ "${1:-}" = "--test" ] && need+=(telnet socat clang libclang-rt-14-dev chromium glusterfs-server glusterfs-client)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
