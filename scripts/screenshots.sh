#!/usr/bin/env bash
# Makes the guides' pictures again (docs/images/): the real window at 1366 x 768 on the
# virtual bench, one unit from header to report, and the report's first page. Run it after
# a change to the window or the report.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
command -v pdftoppm >/dev/null || apt-get install -y --no-install-recommends poppler-utils >/dev/null
out=$root/docs/images
"$dir/window_shots" "$out"
pdftoppm -png -r 110 -f 1 -l 2 "$out/report.pdf" "$out/report"
rm "$out/report.pdf"
ls "$out"
