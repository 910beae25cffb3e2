#!/usr/bin/env bash
# check_packages.sh - makes the .tar.gz and the .deb of a build with cpack and checks what they hold:
# exactly the installed layout of each component (lzlift: the program, lzlift-inspect, the man pages, no
# codec library; lzlift-standin: the stand-in library, lzlift-mksample and the demo), the licence, the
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
standin_tarball="$build/packages/lzlift-standin-$version-Linux.tar.gz"
top="lzlift-$version-Linux"
same "the .tar.gz's file list" "$(printf '%s\n' "$top/bin/lzlift" "$top/bin/lzlift-inspect" \
  "$top/share/man/man1/lzlift.1.gz" "$top/share/man/man1/lzlift-inspect.1.gz" \
  "$top/share/doc/lzlift/changelog.gz" "$top/share/doc/lzlift/copyright" | sort)" "$(tar -tzf "$tarball" | grep -v '/$' | sort)"
same "the stand-in .tar.gz's file list" "$(printf '%s\n' "$top/bin/lzlift-mksample" \
  "$top/lib/lzlift/oo2core_7_linux64.so" "$top/share/lzlift-standin/demo.sh" \
  "$top/share/doc/lzlift-standin/changelog.gz" "$top/share/doc/lzlift-standin/copyright" | sort)" \
  "$(tar -tzf "$standin_tarball" | grep -v '/$' | sort)"
tar -xzf "$tarball" -C "$work"
same "the packaged program's version" "lzlift $version" "$("$work/$top/bin/lzlift" --version | head -n 1)"

arch=$(dpkg --print-architecture)
deb="$build/packages/lzlift_${version}_$arch.deb"
standin_deb="$build/packages/lzlift-standin_${version}_$arch.deb"
same "the .deb's file list" "$(printf '%s\n' ./usr/bin/lzlift ./usr/bin/lzlift-inspect \
  ./usr/share/man/man1/lzlift.1.gz ./usr/share/man/man1/lzlift-inspect.1.gz \
  ./usr/share/doc/lzlift/changelog.gz ./usr/share/doc/lzlift/copyright | sort)" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)"
same "the stand-in .deb's file list" "$(printf '%s\n' ./usr/bin/lzlift-mksample ./usr/lib/lzlift/oo2core_7_linux64.so \
  ./usr/share/lzlift-standin/demo.sh ./usr/share/doc/lzlift-standin/changelog.gz \
  ./usr/share/doc/lzlift-standin/copyright | sort)" "$(dpkg-deb -c "$standin_deb" | awk '$1 !~ /^d/ { print $6 }' | sort)"
same "the .deb's name and version" "lzlift $version" "$(dpkg-deb -f "$deb" Package Version | awk '{ printf "%s%s", sep, $2; sep = " " }')"
same "the stand-in .deb's name and version" "lzlift-standin $version" \
  "$(dpkg-deb -f "$standin_deb" Package Version | awk '{ printf "%s%s", sep, $2; sep = " " }')"
case "$(dpkg-deb -f "$standin_deb" Depends)" in
  "lzlift (= $version)"*) ;;
  *) echo "the stand-in .deb does not depend on lzlift $version: $(dpkg-deb -f "$standin_deb" Depends)"; exit 1 ;;
esac
# The licence, in every place a user or a tool looks for it.
for package in "$deb" "$standin_deb"; do
  name=$(dpkg-deb -f "$package" Package)
  dpkg-deb --fsys-tarfile "$package" | tar -xO "./usr/share/doc/$name/copyright" | grep -q '^License: Apache-2.0$' ||
    { echo "$name's copyright file does not name the Apache-2.0 licence"; exit 1; }
  case "$(dpkg-deb -f "$package" Maintainer)" in
    *.invalid*|"") echo "$name's maintainer is a placeholder: $(dpkg-deb -f "$package" Maintainer)"; exit 1 ;;
  esac
done
head -n 3 "$(dirname "$0")/../LICENSE" | grep -q 'Apache License' || { echo "LICENSE is not the Apache License"; exit 1; }
# Debian's own checks of a package: no error (lintian comes with scripts/install_deps.sh).
if command -v lintian >/dev/null; then
  for package in "$deb" "$standin_deb"; do
    lintian --fail-on error "$package" 2>&1 | grep -v '^running with root privileges' || true
    lintian --fail-on error "$package" >/dev/null 2>&1 || { echo "lintian reports errors for $package"; exit 1; }
  done
else
  echo "lintian is not installed: the .deb files are not checked by it"
fi
desc=$(dpkg-deb -f "$deb" Description)
case "$desc" in
  *"/usr/lib/lzlift/"*) ;;
  *) echo "the .deb's description does not say where the codec library goes:"; echo "$desc"; exit 1 ;;
esac

# The library's place: the stand-in package's library lands in lib/lzlift/ (usr/lib/lzlift/ of the
# .deb), and the packaged program loads it from there; copied alone, the program finds none.
sample="$work/sample"
"$build/bin/lzlift-mksample" --seed 5 --size 400000 --archive >"$sample"
tar -xzf "$standin_tarball" -C "$work"
mkdir -p "$work/alone" "$work/deb"
cp "$work/$top/bin/lzlift" "$work/alone/lzlift"
"$work/alone/lzlift" e <"$sample" >"$work/raw"
dpkg-deb -x "$deb" "$work/deb"
dpkg-deb -x "$standin_deb" "$work/deb"
for program in "$work/$top/bin/lzlift" "$work/deb/usr/bin/lzlift"; do
  "$program" e <"$sample" >"$work/container"
  if cmp -s "$work/container" "$work/raw"; then
    echo "$program replaced no stream: it did not load the library in ../lib/lzlift/"
    exit 1
  fi
  "$program" d <"$work/container" | cmp -s - "$sample" || { echo "$program d did not restore the sample"; exit 1; }
done
# The demo runs from the packages alone, with their programs first on the PATH.
PATH="$work/deb/usr/bin:$PATH" bash "$work/deb/usr/share/lzlift-standin/demo.sh" >"$work/demo.log" 2>&1 ||
  { cat "$work/demo.log"; echo "the packaged demo failed"; exit 1; }
grep -q "restored the sample byte for byte" "$work/demo.log" || { cat "$work/demo.log"; echo "the packaged demo did not finish"; exit 1; }
echo "packages: $(basename "$tarball"), $(basename "$standin_tarball"), $(basename "$deb") and $(basename "$standin_deb")" \
  "hold the installed layout of lzlift $version; its program loads the stand-in from lib/lzlift/, and the demo runs from them"
