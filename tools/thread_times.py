#!/usr/bin/env python3
# thread_times.py CMD...: runs CMD and tells, for each busy thread, how long it ran, how long it
# waited runnable for a CPU (other programs on a shared machine) and how long it slept (waiting
# on the program itself: a lock, a read, the scheduler's queue). Threads that sleep point at a
# serial phase; threads that wait runnable point at a machine with fewer free cores than threads.
# Reads /proc/PID/task/*/schedstat every 50 ms (Linux with schedstats). Not a test.
#   tools/thread_times.py build/release/cli/vorn c -T8 folder out.qel
import os, subprocess, sys, time
t0 = time.time()
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
last = {}
first = {}
while p.poll() is None:
    try:
        for tid in os.listdir(f"/proc/{p.pid}/task"):
            try:
                run, wait, _ = open(f"/proc/{p.pid}/task/{tid}/schedstat").read().split()
                now = time.time()
                if tid not in first: first[tid] = now
                last[tid] = (int(run)/1e9, int(wait)/1e9, now)
            except Exception: pass
    except Exception: pass
    time.sleep(0.05)
wall = time.time() - t0
run = sum(v[0] for v in last.values()); wait = sum(v[1] for v in last.values())
life = sum(v[2]-first[t] for t, v in last.items())
for t, v in sorted(last.items(), key=lambda kv: -kv[1][0]):
    if v[0] > 0.3: print(f"  tid {t}: on-cpu {v[0]:.2f} waiting {v[1]:.2f} sleeping {max(0, v[2]-first[t]-v[0]-v[1]):.2f}")
print(f"wall {wall:.2f}  threads {len(last)}  on-cpu {run:.2f}  runnable-waiting {wait:.2f}  sleeping {max(0, life-run-wait):.2f} (thread-seconds)")
