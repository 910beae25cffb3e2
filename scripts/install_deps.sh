#!/usr/bin/env bash
# install_deps.sh - installs the Debian packages that lzlift's build, demo and benchmarks need, and with
# --tests those that its tests need too, when missing (as root, or with sudo). With --check it installs
# nothing: it names what is missing and fails, so that a test run never installs anything itself.
#   bash scripts/install_deps.sh [--tests] [--check] [MORE_PACKAGES...]
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          xz-utils zstd lz4 util-linux bc time python3 parallel)
# The tests: the .deb checks (dpkg-dev, lintian), the many-machines recipe over a local ssh login
# (openssh-server and its client), and the Windows build under Wine.
test_packages=(dpkg-dev lintian openssh-server openssh-client g++-mingw-w64-x86-64 wine64)
check=false
for argument in "$@"; do
  case $argument in
    --tests) packages+=("${test_packages[@]}") ;;
    --check) check=true ;;
    *) packages+=("$argument") ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if $check; then
  echo "missing Debian packages: ${missing[*]}; install them first: bash scripts/install_deps.sh $*" |
    sed 's/ --check//' >&2
  exit 1
fi
echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
