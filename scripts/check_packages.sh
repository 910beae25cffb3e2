#!/usr/bin/env bash
# check_packages.sh - makes the .tar.gz and the .deb of a build with cpack and checks what they hold:
# exactly the installed layout (the program, lzlift-inspect, the man page, no codec library), the
# package name and the version that the program itself reports; and that the installed program finds
# a codec library in lib/lzlift/ of the layout (/usr/lib/lzlift/ of the .deb) and nowhere else.
#   bash scripts/check_packages.sh BUILD_DIR
set -euo pipefail
build=$1
rm -rf "$build/packages"
if ! (cd "$build" && cpack) >"$build/cpack.log" 2>&1; then
  cat "$build/cpack.log"
  exit 1
fi
version=$("$build/bin/lzlift" --version | sed -n '1s/^lzlift //p')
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
  "$top/share/man/man1/lzlift.1.gz" "$top/share/man/man1/lzlift-inspect.1.gz" \
  "$top/share/doc/lzlift/changelog.gz" "$top/share/doc/lzlift/copyright" | sort)" "$(tar -tzf "$tarball" | grep -v '/$' | sort)"
tar -xzf "$tarball" -C "$work"
same "the packaged program's version" "lzlift $version" "$("$work/$top/bin/lzlift" --version | head -n 1)"

deb="$build/packages/lzlift_${version}_$(dpkg --print-architecture).deb"
same "the .deb's file list" "$(printf '%s\n' ./usr/bin/lzlift ./usr/bin/lzlift-inspect \
  ./usr/share/man/man1/lzlift.1.gz ./usr/share/man/man1/lzlift-inspect.1.gz \
  ./usr/share/doc/lzlift/changelog.gz ./usr/share/doc/lzlift/copyright | sort)" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)"
same "the .deb's name and version" "lzlift $version" "$(dpkg-deb -f "$deb" Package Version | awk '{ printf "%s%s", sep, $2; sep = " " }')"
# Debian's own checks of a package: no error (lintian comes with scripts/install_deps.sh lintian).
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" 2>&1 | grep -v '^running with root privileges' || true
  lintian --fail-on error "$deb" >/dev/null 2>&1 || { echo "lintian reports errors for $deb"; exit 1; }
else
  echo "lintian is not installed: the .deb is not checked by it"
fi
desc=$(dpkg-deb -f "$deb" Description)
case "$desc" in
  *"/usr/lib/lzlift/"*) ;;
  *) echo "the .deb's description does not say where the codec library goes:"; echo "$desc"; exit 1 ;;
esac

# The library's place: the stand-in (a component of its own unless LZLIFT_INSTALL_STANDIN is ON)
# installed beside the layout lands in lib/lzlift/, and the installed program loads it from there, as
# the .deb's program does from usr/lib/lzlift/; copied alone, the program finds none.
sample="$work/sample"
"$build/bin/lzlift-mksample" --seed 5 --size 400000 --archive >"$sample"
cmake --install "$build" --prefix "$work/inst" >/dev/null
cmake --install "$build" --prefix "$work/inst" --component standin >/dev/null
library="lib/lzlift/oo2core_7_linux64.so"
[ -f "$work/inst/$library" ] || { echo "the stand-in is not installed as $library"; exit 1; }
mkdir -p "$work/alone" "$work/deb"
cp "$work/inst/bin/lzlift" "$work/alone/lzlift"
"$work/alone/lzlift" e <"$sample" >"$work/raw"
dpkg-deb -x "$deb" "$work/deb"
mkdir -p "$work/deb/usr/lib/lzlift"
cp "$work/inst/$library" "$work/deb/usr/lib/lzlift/"
for program in "$work/inst/bin/lzlift" "$work/deb/usr/bin/lzlift"; do
  "$program" e <"$sample" >"$work/container"
  if cmp -s "$work/container" "$work/raw"; then
    echo "$program replaced no stream: it did not load the library in ../lib/lzlift/"
    exit 1
  fi
  "$program" d <"$work/container" | cmp -s - "$sample" || { echo "$program d did not restore the sample"; exit 1; }
done
echo "packages: $(basename "$tarball") and $(basename "$deb") hold the installed layout of lzlift $version;" \
  "its program loads the library from lib/lzlift/"
