#!/usr/bin/env bash
# install_deps.sh - installs the Debian packages that lzlift's build, demo and benchmarks need, and with
# --tests those that its tests need too, when missing (as root, or with sudo). With --check it installs
# nothing: it names what is missing and fails, so that a test run never installs anything itself.
#   bash scripts/install_deps.sh [--tests] [--check] [MORE_PACKAGES...]
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          xz-utils zstd lz4 util-linux bc time python3 parallel)
# The tests: the .deb checks (dpkg-dev, lintian), the many-machines recipe over a local ssh login
# (openssh-server and its client; parallel sends files with rsync), the Windows build under Wine, and
# the format check (clang-format).
test_packages=(dpkg-dev lintian openssh-server openssh-client rsync g++-mingw-w64-x86-64 wine64 clang-format)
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
# sshd started by root (the recipe test's own, on 127.0.0.1) needs its privilege separation folder,
# which the system's service would make.
sshd_folder() {
  if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ] && printf '%s\n' "${packages[@]}" | grep -qx openssh-server; then
    if $check; then echo "missing /run/sshd, which sshd run as root needs: bash scripts/install_deps.sh --tests" >&2; return 1; fi
    mkdir -m 755 /run/sshd
  fi
}
if [ ${#missing[@]} -eq 0 ]; then
  sshd_folder
  exit 0
fi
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
sshd_folder
