#!/usr/bin/env bash
# The sent list after a pass has written ten of its invoices (five taken in, five whose status
# changed), on the program's main window: the rows read back and placed, round after round, then
# the whole list read again as the passes did, in the same process, each with the grid's repaint;
# after each, the next keystroke into the partner box, against a contains loop for that letter run
# in the same round. At 100,000 invoices offscreen and on X (Xvfb), and at 400,000 offscreen.
set -euo pipefail
# The benchmark writes into its app_db files (the pass it times): they are its own, not shared.
build=$(realpath "${1:-build}")
source "$(dirname "$0")/workdir.bash"
bench_workdir reread
rounds=${ROUNDS:-20}
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
for n in 100000 400000; do
  "$build/bench/bench_open_datamodule" make "$work/reread$n" "$n" 20000 >/dev/null
done
echo "== 100,000 invoices, offscreen"
"$build/bench/bench_list_reread" "$work/reread100000" "$rounds" 2>/dev/null
echo "== 100,000 invoices, on X (Xvfb)"
xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb \
  "$build/bench/bench_list_reread" "$work/reread100000" "$rounds" 2>/dev/null
echo "== 400,000 invoices, offscreen"
"$build/bench/bench_list_reread" "$work/reread400000" "$rounds" 2>/dev/null
