#!/usr/bin/env python3
"""Writes CSVs whose number columns hold binary64 values printed the way float printers write
them (shortest round-trip digits, e.g. 99.85000000000001) in a share of their rows and printed
short (two or six decimals) in the others, for measuring how float-print columns are coded.

  float_print_csv.py OUT_DIR [ROWS]

Per share of full-precision rows (0, 10, 50 and 100 %) it writes
  trades_<share>.csv  a trade log: id, time, symbol, a running-sum price, quantity, a running total
  f32x36_<share>.csv  36 columns of binary32 values printed through binary64
The 0 % files are the same values printed short. Output is deterministic."""
import os
import random
import struct
import sys


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def cell(v, full, short):
    return repr(v) if full else short % v


def trades(path, rows, share, seed=7):
    rng = random.Random(seed)
    pick = random.Random(seed + 1)
    price, total = 100.0, 0.0
    symbols = ['AAPL', 'MSFT', 'GOOG', 'AMZN', 'TSLA', 'NVDA', 'META', 'ORCL']
    with open(path, 'w') as out:
        out.write('id,time,symbol,price,qty,total\n')
        for i in range(rows):
            price += rng.choice([-3, -2, -1, 1, 2, 3]) * 0.01 * rng.randint(1, 9)
            qty = rng.randint(1, 500)
            total += price * qty / 1000.0
            full = pick.random() < share
            out.write('%d,%02d:%02d:%02d,%s,%s,%d,%s\n' % (
                100000 + i, 9 + i // 3600 % 8, i // 60 % 60, i % 60, rng.choice(symbols),
                cell(price, full, '%.2f'), qty, cell(total, full, '%.6f')))


def f32_grid(path, rows, share, seed=11):
    rng = random.Random(seed)
    pick = random.Random(seed + 1)
    level = [rng.uniform(-50, 50) for _ in range(36)]
    with open(path, 'w') as out:
        out.write(','.join('c%d' % k for k in range(36)) + '\n')
        for _ in range(rows):
            full = pick.random() < share
            cells = []
            for k in range(36):
                level[k] += rng.gauss(0, 0.5)
                # A value with three decimals, stored as binary32 and printed through binary64.
                v = f32(round(level[k], 3))
                cells.append(cell(v, full, '%.3f'))
            out.write(','.join(cells) + '\n')


def main():
    out_dir = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    os.makedirs(out_dir, exist_ok=True)
    for share in (0, 10, 50, 100):
        trades(os.path.join(out_dir, 'trades_%d.csv' % share), rows, share / 100.0)
        f32_grid(os.path.join(out_dir, 'f32x36_%d.csv' % share), rows // 4, share / 100.0)


if __name__ == '__main__':
    main()
