#!/usr/bin/env python3
"""Benchmark input maker for the fields trial: JSON lines that stress its model or its ratio
search. Deterministic (a fixed seed), written to OUTPUT.

  fields_records.py own-keys BYTES OUTPUT [KEYS]
      records of about BYTES in all, each with KEYS (default 1) member names of its own (hex ids,
      as in a dump keyed by ids) beside two shared members: as many shapes as records.
  fields_records.py numeric MEMBERS ROWS OUTPUT
      ROWS records of MEMBERS numeric members each (every third a percentage of the two before
      it), a note member in every other record so that there are two shapes."""
import random
import sys


def own_keys(size, out, keys):
    rng = random.Random(62)
    written, i = 0, 0
    while written < size:
        own = ", ".join('"%08x": %d' % (rng.getrandbits(32), rng.randrange(1000)) for _ in range(keys))
        line = '{%s, "seq": %d, "state": "%s"}\n' % (own, i, rng.choice(("new", "open", "done")))
        out.write(line)
        written += len(line)
        i += 1


def numeric(members, rows, out):
    rng = random.Random(62)
    for r in range(rows):
        values = []
        for m in range(members):
            if m % 3 == 2 and values[-1] != 0:
                values.append(round(100 * values[-2] / values[-1]))
            else:
                values.append(rng.randrange(1, 100000))
        body = ", ".join('"m%d": %d' % (m, v) for m, v in enumerate(values))
        note = ', "note": "r%d"' % r if r % 2 else ""
        out.write("{%s%s}\n" % (body, note))


def main():
    args = sys.argv[1:]
    if len(args) >= 3 and args[0] == "own-keys":
        with open(args[2], "w") as out:
            own_keys(int(args[1]), out, int(args[3]) if len(args) > 3 else 1)
    elif len(args) == 4 and args[0] == "numeric":
        with open(args[3], "w") as out:
            numeric(int(args[1]), int(args[2]), out)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
