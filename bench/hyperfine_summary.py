#!/usr/bin/env python3
"""Prints min and median of every command of a hyperfine JSON export, and each median's ratio to
the first command's (the floor)."""
import json
import sys

results = json.load(open(sys.argv[1]))["results"]
floor = results[0]["median"]
for r in results:
    print(f"{r['command']}\n    min {r['min'] * 1000:8.1f} ms   median {r['median'] * 1000:8.1f} ms   "
          f"x{r['median'] / floor:5.2f} of the first")
