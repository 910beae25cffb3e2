#!/usr/bin/env bash
# install_deps.sh - installs the Debian packages the build, the tests and the demo need, when missing.
#   bash scripts/install_deps.sh [MORE_PACKAGES...]   (more packages for one script, e.g. the Windows tests)
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          xz-utils zstd lz4 util-linux bc time python3 parallel "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
