#!/usr/bin/env bash
# One filter keystroke in the sent list's partner box (filter rebuilt, the list filtered in memory,
# grid repainted), timed in-process over many keystrokes beside the floor (a plain in-memory
# contains loop over the same partner names), at 1,000, 10,000 and 100,000 invoices, offscreen; at
# 100,000 also on X (Xvfb). The word is typed and erased again round after round: the first
# keystroke into the emptied box is reported apart, against the loop for that one letter, and so is
# the focus the box takes before the first keystroke, as a user's click gives it.
set -euo pipefail
build=$(realpath "${1:-build}")
source "$(dirname "$0")/workdir.bash"
bench_workdir filter
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
for n in 1000 10000 100000; do
  "$build/bench/bench_open_datamodule" make "$work/root$n" "$n" "$n" >/dev/null
  echo "== $n invoices"
  "$build/bench/bench_filter_keystroke" "$work/root$n" 300
done
echo "== 100000 invoices, on X (Xvfb)"
xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb \
  "$build/bench/bench_filter_keystroke" "$work/root100000" 300
