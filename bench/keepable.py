#!/usr/bin/env python3
"""keepable.py - of an archive's keepable streams, how many each window kept, and what verification cost.

    keepable.py LIST JSON

LIST is what `lzlift-mksample --list` wrote for the archive (offset compressed decoded codec level
foreign, one stream a line); JSON what `lzlift-inspect --json` wrote for it. A stream is keepable when
it was made with the fixed options, decodes to more bytes than it holds and is at least 64 bytes long.
The work is the level-8 equivalents of the tries each stream's walk made (the vendor's published
speeds), against one right try per kept stream.
"""
import collections
import json
import sys

WINDOW = 33554432
SPEEDS = {-4: 718.0, -3: 575.0, -2: 461.0, -1: 369.0, 1: 243.0, 2: 157.0, 3: 34.8, 4: 22.4, 5: 10.1,
          6: 5.4, 7: 3.7, 8: 2.54, 9: 1.74}


def level_of(option):
    if option < 16:
        return option
    low = option & 15
    return low - 16 if low > 9 else low


def cost(option, decoded):
    return decoded * SPEEDS[8] / SPEEDS[level_of(option)]


def main(list_path, json_path):
    listed = {}
    for line in open(list_path):
        f = [int(x) for x in line.split()]
        listed[f[0]] = f
    found = {}
    for line in open(json_path):
        record = json.loads(line)
        if 'offset' in record:
            found[record['offset']] = record
    windows = collections.defaultdict(lambda: [0, 0])
    lost = collections.Counter()
    for offset, f in listed.items():
        compressed, decoded, level = f[1], f[2], f[4]
        foreign = len(f) > 5 and f[5] == 1
        if foreign or decoded <= compressed or compressed < 64:
            continue
        record = found.get(offset)
        windows[offset // WINDOW][0] += 1
        if record is not None and record['outcome'] == 'kept':
            windows[offset // WINDOW][1] += 1
        else:
            lost[(level, record['outcome'] if record else 'not found')] += 1
    keepable = kept = 0
    for w in sorted(windows):
        n, k = windows[w]
        keepable += n
        kept += k
        print(f"window {w + 1}: kept {k} of {n} keepable ({100.0 * k / max(n, 1):.1f}%)")
    walk = sum(cost(t, r['decoded']) for r in found.values() for t in r['tried'])
    right = sum(cost(r['option'], r['decoded']) for r in found.values() if r['outcome'] == 'kept')
    print(f"all: kept {kept} of {keepable} ({100.0 * kept / max(keepable, 1):.2f}%); "
          f"lost (level, outcome): {dict(lost) or 'none'}")
    print(f"verification: {walk / 2**20:.1f} Mi level-8 equivalents, {walk / max(right, 1):.2f} x one right "
          f"try per kept stream ({right / 2**20:.1f} Mi)")


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
