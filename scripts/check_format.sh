#!/usr/bin/env bash
# check_format.sh - fails, naming them, when tracked C++ files differ from what .clang-format makes of
# them (clang-format as scripts/install_deps.sh installs it). Apply the format with
#   clang-format -i $(git ls-files '*.cpp' '*.h')
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h')
if ! out=$(clang-format --dry-run --Werror $files 2>&1); then
  echo "$out" | grep -E '^[^ ].*: (error|warning):' | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
  echo "format them: clang-format -i \$(git ls-files '*.cpp' '*.h')"
  exit 1
fi
echo "every source file is formatted ($(echo "$files" | wc -l) files, $(clang-format --version))"
