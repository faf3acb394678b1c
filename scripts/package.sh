#!/usr/bin/env bash
# Builds the Debian package of the station into build/ (kvr-calibration_<version>_<arch>.deb)
# and prints its path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
"$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
(cd "$dir" && cpack -G DEB >/dev/null)
ls -t "$dir"/kvr-calibration_*.deb | head -n 1
