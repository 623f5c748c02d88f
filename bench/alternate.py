#!/usr/bin/env python3
"""Runs a floor and programs in turns, run after run (the floor, then each program, then the floor
again...), so that a load that comes and goes on a shared machine falls on all of them alike.
Each run's wall time is from its start to its first frame where the program prints
"clock at the first paint: X ms" on stderr (CLOCK_MONOTONIC), else the whole process (start to
exit): a process's ending (its memory handed back) is not part of its start. A program that prints
"window thread's cpu to the first paint: X ms" on stderr has that collected too.

    alternate.py RUNS LABEL FLOOR_COMMAND -- COMMAND [-- COMMAND ...]

Prints min and median per command, the ratios of each command's median and min to the floor's,
the median of each run's ratio to the floor's run of the same round (paired: a load that drifts
over the minutes of a measure falls on both alike), and a line "FIGURE|LABEL (command)|..." per
command for bench/run-all.sh, with the load average (1 minute) before and after the runs."""
import os
import re
import shlex
import statistics
import subprocess
import sys
import time


def load():
    return open("/proc/loadavg").read().split()[0]


def short(command):
    return " ".join(os.path.basename(w) if w.startswith("/") else w for w in command)


runs = int(sys.argv[1])
label = sys.argv[2]
commands = [[]]
for word in sys.argv[3:]:
    if word == "--":
        commands.append([])
    else:
        commands[-1].append(word)
walls = [[] for _ in commands]
cpus = [[] for _ in commands]
before = load()
for warmup in range(2):
    for command in commands:
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for run in range(runs):
    for i, command in enumerate(commands):
        # A pause before each run: an X server still tearing down the previous run's client (its
        # window, its pixmaps) would hold up whichever command comes next.
        time.sleep(0.15)
        started = time.perf_counter()
        started_clock = time.clock_gettime(time.CLOCK_MONOTONIC)
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        ended = time.perf_counter()
        painted = re.search(r"clock at the first paint: ([\d.]+) ms", done.stderr)
        if painted:
            walls[i].append(float(painted.group(1)) - started_clock * 1000)
        else:
            walls[i].append((ended - started) * 1000)
        m = re.search(r"window thread's cpu to the first paint: ([\d.]+) ms", done.stderr)
        if m:
            cpus[i].append(float(m.group(1)))
after = load()
floor_median, floor_min = statistics.median(walls[0]), min(walls[0])
for i, command in enumerate(commands):
    median, low = statistics.median(walls[i]), min(walls[i])
    cpu = f", window thread's cpu median {statistics.median(cpus[i]):.0f} ms" if cpus[i] else ""
    print(f"{short(command)}\n    min {low:8.1f} ms   median {median:8.1f} ms   x{median / floor_median:5.2f} "
          f"of the floor{cpu}")
# Each run against the floor's run beside it (the same round): a load that drifts over the minutes
# of a measure falls on both alike.
paired = [[] for _ in commands]
for i in range(1, len(commands)):
    paired[i] = [walls[i][r] / walls[0][r] for r in range(runs)]
    print(f"{short(commands[i])}\n    paired with the floor's run of the same round: median x{statistics.median(paired[i]):5.2f}")
for i, command in enumerate(commands[1:], start=1):
    median, low = statistics.median(walls[i]), min(walls[i])
    cpu = ""
    if cpus[i] and cpus[0]:
        cpu = (f"; window thread's cpu to the first paint {statistics.median(cpus[i]):.0f} ms against "
               f"{statistics.median(cpus[0]):.0f} ms: {statistics.median(cpus[i]) / statistics.median(cpus[0]):.2f}x")
    print(f"FIGURE|{label} ({short(command)})|median {median:.0f} ms, min {low:.0f} ms against {floor_median:.0f} / "
          f"{floor_min:.0f} ms: {median / floor_median:.2f}x (min {low / floor_min:.2f}x, paired {statistics.median(paired[i]):.2f}x){cpu}, {runs} runs each in "
          f"turns, load {before} / {after}")
