#!/usr/bin/env bash
# Resident memory of the driver with four idle slots (IDE test mode, no probe), against the
# 16 MB the driver must stay under. Usage: bench/memory/idle_rss.sh [path/to/zor_probe_driver]
set -euo pipefail
driver=${1:-build/host/zor_vivod20_driver/zor_probe_driver}
driver=$(realpath "$driver")
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/conf"
base=$(( 40000 + RANDOM % 20000 ))
for i in 0 1 2 3; do
  printf 'port %d\nIDE_TEST_MODE YES\nQUIT_DEAD_AUTO YES\n' $((base + i)) >"$work/conf/zor_probe$i.cfg"
done
(cd "$work" && exec "$driver" conf </dev/null >driver.log 2>&1) &
pid=$!
for _ in $(seq 50); do
  [ "$(grep -c 'initialize success' "$work/driver.log" 2>/dev/null)" = 4 ] && break
  sleep 0.1
done
sleep 1   # a few passes of the service loop
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
awk -v r="$rss" -v h="$hwm" -v c="$(nproc)" 'BEGIN {
  printf "four idle slots (%d cores online): resident %d kB (peak %d kB), target <= 16384 kB, ratio %.3f%s\n",
    c, r, h, h / 16384, (h > 16384 ? "  MISS" : "") }'
