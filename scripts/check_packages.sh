#!/usr/bin/env bash
# check_packages.sh - makes the .tar.gz and the .deb of a build with cpack and checks what they hold:
# exactly the installed layout (the program, lzlift-inspect, the man page, no codec library), the
# package name and the version that the program itself reports.
#   bash scripts/check_packages.sh BUILD_DIR
set -euo pipefail
build=$1
rm -rf "$build/packages"
if ! (cd "$build" && cpack) >"$build/cpack.log" 2>&1; then
  cat "$build/cpack.log"
  exit 1
fi
version=$("$build/bin/lzlift" --version | sed -n 's/^lzlift //p')
[ -n "$version" ] || { echo "lzlift --version printed no version"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# same WHAT EXPECTED ACTUAL: fails with both lists shown when they differ.
same() {
  if [ "$2" != "$3" ]; then
    printf '%s differs.\nexpected:\n%s\nfound:\n%s\n' "$1" "$2" "$3"
    exit 1
  fi
}

tarball="$build/packages/lzlift-$version-Linux.tar.gz"
top="lzlift-$version-Linux"
same "the .tar.gz's file list" "$(printf '%s\n' "$top/bin/lzlift" "$top/bin/lzlift-inspect" \
  "$top/share/man/man1/lzlift.1" | sort)" "$(tar -tzf "$tarball" | grep -v '/$' | sort)"
tar -xzf "$tarball" -C "$work"
same "the packaged program's version" "lzlift $version" "$("$work/$top/bin/lzlift" --version)"

deb="$build/packages/lzlift_${version}_$(dpkg --print-architecture).deb"
same "the .deb's file list" "$(printf '%s\n' ./usr/bin/lzlift ./usr/bin/lzlift-inspect \
  ./usr/share/man/man1/lzlift.1 | sort)" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)"
same "the .deb's name and version" "lzlift $version" "$(dpkg-deb -f "$deb" Package Version | awk '{ printf "%s%s", sep, $2; sep = " " }')"
echo "packages: $(basename "$tarball") and $(basename "$deb") hold the installed layout of lzlift $version"
