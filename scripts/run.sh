#!/usr/bin/env bash
# Sets up, builds and runs the station. Its program folder (Calibration.ini,
# Calibration.dt) is build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display found; starting the station under a virtual X server"
  exec xvfb-run -a "$root/build/calibration" "$@"
fi
exec "$root/build/calibration" "$@"
