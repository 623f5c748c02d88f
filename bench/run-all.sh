#!/usr/bin/env bash
# Runs every benchmark under bench/ and writes their figures into bench/README.md, between the
# "figures" markers: the commit measured, the machine, and per benchmark the load average when it
# started and when it ended. Benchmarks run one after the other; every bench/*.sh runs, the ones
# listed below first (in this order), any other one after them.
#   bench/run-all.sh [BUILD_DIR]     (build first: cmake --build BUILD_DIR)
# A "FIGURE|what|figure" line printed by a benchmark becomes a row of the table; the whole output
# of each benchmark follows the table.
set -uo pipefail
build=$(realpath "${1:-build}")
here=$(dirname "$(realpath "$0")")
first=(startup_window open_datamodule filter_keystroke list_reread parse_invoice ods_export preview_report scan_known folder_drop store_file
  apply_messages)

benchmarks=()
for name in "${first[@]}"; do
  [ -f "$here/$name.sh" ] && benchmarks+=("$name")
done
for script in "$here"/*.sh; do
  name=$(basename "$script" .sh)
  [ "$name" = run-all ] && continue
  [[ " ${benchmarks[*]} " == *" $name "* ]] || benchmarks+=("$name")
done

# The benchmarks that want a display start their own Xvfb; the others draw offscreen.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
out=$(mktemp -d /tmp/tivra-bench-all.XXXXXX)
trap 'rm -rf "$out"' EXIT
: >"$out/index"
for name in "${benchmarks[@]}"; do
  before=$(cut -d' ' -f1 /proc/loadavg)
  started=$(date +%s)
  echo "== $name (load $before)"
  bash "$here/$name.sh" "$build" >"$out/$name.txt" 2>&1
  status=$?
  after=$(cut -d' ' -f1 /proc/loadavg)
  echo "$name $status $before $after $(($(date +%s) - started))" >>"$out/index"
  grep '^FIGURE|' "$out/$name.txt" | cut -d'|' -f2- | sed 's/|/: /'
done

commit=$(git -C "$here" rev-parse --short HEAD)
dirty=$(git -C "$here" status --porcelain --untracked-files=no -- . ../src ../CMakeLists.txt ':!README.md' | head -1)
python3 - "$out" "$here/README.md" "$commit${dirty:+ (with changes not committed)}" <<'PY'
import os, platform, re, subprocess, sys, time

out, readme, commit = sys.argv[1], sys.argv[2], sys.argv[3]
cpu = ""
for line in open("/proc/cpuinfo"):
    if line.startswith("model name"):
        cpu = line.split(":", 1)[1].strip()
        break
cores = os.cpu_count()
lines = [
    "<!-- figures: written by bench/run-all.sh, do not edit by hand -->",
    f"## Figures at commit {commit}",
    "",
    f"Measured {time.strftime('%Y-%m-%d %H:%M')} on {cores} cores ({cpu}), Linux {platform.release()}, one "
    "benchmark after the other by `bench/run-all.sh`. The machine is shared with other work: the load "
    "average (1 minute) when each benchmark started and ended is beside its figures; ratios to the floor "
    "measured in the same run are the figures to compare.",
    "",
    "| benchmark | what | figure | load at start / end |",
    "|---|---|---|---|",
]
details = []
for entry in open(os.path.join(out, "index")):
    name, status, before, after, seconds = entry.split()
    text = open(os.path.join(out, name + ".txt"), errors="replace").read()
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", text)
    figures = [l.split("|", 2) for l in text.splitlines() if l.startswith("FIGURE|")]
    load = f"{before} / {after}"
    if status != "0":
        lines.append(f"| {name} | (failed with status {status}, see its output) | | {load} |")
    for _, what, figure in figures:
        lines.append(f"| {name} | {what} | {figure} | {load} |")
    if not figures and status == "0":
        lines.append(f"| {name} | (no summary line; see its output below) | | {load} |")
    kept = [l for l in text.splitlines() if l.strip() and not l.startswith("FIGURE|") and "ETA" not in l]
    details += ["", f"### {name} ({seconds} s, load {load})", "", "```"] + kept[-60:] + ["```"]
lines += ["", "Output of each benchmark (its last 60 lines):"] + details
lines.append("<!-- figures: end -->")

text = open(readme).read()
block = "\n".join(lines) + "\n"
start = text.find("<!-- figures: written by bench/run-all.sh")
end = text.find("<!-- figures: end -->")
if start >= 0 and end > start:
    text = text[:start] + block + text[end + len("<!-- figures: end -->\n"):]
else:
    text = text.rstrip("\n") + "\n\n" + block
open(readme, "w").write(text)
print(f"figures written into {readme}")
PY
