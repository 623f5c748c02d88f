#!/usr/bin/env python3
"""Prints min and median of every command of a hyperfine JSON export, and each median's ratio to
the first command's (the floor).

    hyperfine_summary.py FILE [LABEL]

With a LABEL, also a line "FIGURE|LABEL ...|..." per command after the first, which
bench/run-all.sh gathers into bench/README.md: the command's median and min against the floor's,
as ratios of the medians and of the mins."""
import json
import os
import sys

results = json.load(open(sys.argv[1]))["results"]
label = sys.argv[2] if len(sys.argv) > 2 else None
floor = results[0]
for r in results:
    print(f"{r['command']}\n    min {r['min'] * 1000:8.1f} ms   median {r['median'] * 1000:8.1f} ms   "
          f"x{r['median'] / floor['median']:5.2f} of the first")


def short(command):
    """The program and its arguments, each folder or file by its last name only."""
    words = command.split()
    return " ".join(os.path.basename(w) if w.startswith("/") else w for w in words)


if label:
    for r in results[1:]:
        suffix = f" ({short(r['command'])})" if len(results) > 2 else ""
        print(f"FIGURE|{label}{suffix}|median {r['median'] * 1000:.0f} ms, min {r['min'] * 1000:.0f} ms "
              f"against {floor['median'] * 1000:.0f} / {floor['min'] * 1000:.0f} ms: "
              f"{r['median'] / floor['median']:.2f}x (min {r['min'] / floor['min']:.2f}x), "
              f"{len(r['times'])} runs each")
