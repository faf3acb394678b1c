#!/usr/bin/env bash
# Sets up, builds and runs the station wired to the virtual bench (kvr-bench): a
# simulated supply and reference meter on two pseudo-terminals. The station's program
# folder (Calibration.ini, Calibration.dt) is build/. KVR_MODEL=0|1|2 picks the model of
# a new bench unit; the bench keeps its unit in build/kvr-bench.state between runs and
# logs every frame to build/kvr-bench.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo

control=$dir/kvr-bench.control
log=$dir/kvr-bench.log
"$dir/kvr-bench" --model "${KVR_MODEL:-0}" --ini "$dir/Calibration.ini" \
  --state "$dir/kvr-bench.state" --control "$control" --trace </dev/null >"$log" 2>&1 &
bench=$!
trap 'kill "$bench" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^ready$' "$log" 2>/dev/null && break
  kill -0 "$bench" 2>/dev/null || { cat "$log"; exit 1; }
  sleep 0.1
done
echo "bench: $(sed -n 3p "$log")"
echo "bench: for the current stage (\"Curr.\") short the terminals: echo short > $control  (echo open > $control for the others)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found (DISPLAY is not set): the station runs under a virtual X display (xvfb-run) where nobody can see it; run this command from a desktop session to use it"
  xvfb-run -a "$dir/calibration"
else
  "$dir/calibration"
fi
