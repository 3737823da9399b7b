#!/usr/bin/env bash
# Installs the Debian packages the door needs, when missing: what building the
# door and its tool takes (the demo), and with --test what the tests, the
# benchmarks, the fuzzers and the package checks take as well.
set -euo pipefail
need=(cmake ninja-build g++ pkg-config libncurses-dev libtelnet-dev nlohmann-json3-dev libsodium-dev)
[ "${1:-}" = "--test" ] && need+=(libvterm-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
                                  telnet socat clang libclang-rt-14-dev chromium dpkg-dev lintian
                                  glusterfs-server glusterfs-client binkd)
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
