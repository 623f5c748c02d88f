# Sourced by the benchmark scripts (not a benchmark itself: run-all.sh runs bench/*.sh only).
# bench_workdir NAME: $work is BENCH_DIR when the caller gives one, kept for the next run; else a
# new folder under /tmp, removed when the script ends (the data of one run takes up to 0.7 GB).
bench_workdir() {
  if [ -n "${BENCH_DIR:-}" ]; then
    work=$BENCH_DIR
  else
    work=$(mktemp -d "/tmp/tivra-bench-$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
  fi
}
