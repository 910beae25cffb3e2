#!/usr/bin/env bash
# demo.sh - builds the program and runs it on a built-in sample: encode, decode, compare byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A generated sample: text-like lines and random bytes, 40 MiB, so it spans two windows.
python3 - "$work/sample.bin" <<'PY'
import random, sys
rng = random.Random(1)
words = [b"lzlift", b"stream", b"window", b"archive", b"block", b"decode", b"encode", b"level"]
out = bytearray()
while len(out) < 40 * 1024 * 1024:
    if rng.random() < 0.5:
        out += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
    else:
        out += rng.randbytes(600)
open(sys.argv[1], "wb").write(out)
PY
build/bin/lzlift e < "$work/sample.bin" > "$work/sample.lzl"
build/bin/lzlift d < "$work/sample.lzl" > "$work/restored.bin"
cmp "$work/sample.bin" "$work/restored.bin"
printf '%-28s %12s\n' "file" "bytes"
printf '%-28s %12d\n' "sample" "$(stat -c %s "$work/sample.bin")"
printf '%-28s %12d\n' "container (lzlift e)" "$(stat -c %s "$work/sample.lzl")"
printf '%-28s %12d\n' "restored (lzlift d)" "$(stat -c %s "$work/restored.bin")"
echo "restored sample is identical to the original"
