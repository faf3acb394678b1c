#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
export QT_QPA_PLATFORM=offscreen

# Dependencies point down: only src/app/ itself includes src/app/.
if grep -rn '#include "app/' "$root/src" --include='*.h' --include='*.cpp' | grep -v "^$root/src/app/"; then
  echo "test: the files above include src/app/ from below it" >&2
  exit 1
fi

# The station's records and the line's server link hold no widget: no Qt Widgets header and
# none of our panels, views, windows or dialogs.
widgets_dir="$(pkg-config --variable=includedir Qt6Widgets)/QtWidgets"
widget_includes=$(grep -rnE '#include [<"][^">]+[">]' "$root/src/records" "$root/src/central" |
  while IFS= read -r line; do
    header=$(sed -E 's/.*#include [<"]([^">]+)[">].*/\1/' <<<"$line")
    if [[ -e "$widgets_dir/$header" || "$header" == QtWidgets/* || "$header" =~ _(panel|view|window|dialog|widget)\.h$ ]]; then
      echo "$line"
    fi
  done)
if [ -n "$widget_includes" ]; then
  echo "$widget_includes"
  echo "test: the files above include a widget header from src/records/ or src/central/" >&2
  exit 1
fi

"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$root/build" --output-on-failure --parallel "$(nproc)"

# The package: unpacked into a throw-away root, its program answers without a display, its
# desktop entry and metainfo are valid and lintian finds no error.
deb=$("$root/scripts/package.sh" "$root/build")
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
program=$unpacked/usr/bin/kvr-calibration
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version | grep -qx "kvr-calibration [0-9.]*" ||
  { echo "test: --version of the packaged program" >&2; exit 1; }
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help | grep -q -- "--training" ||
  { echo "test: --help of the packaged program" >&2; exit 1; }
# A support bundle needs no display either.
mkdir -p "$unpacked/bundled"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --folder "$unpacked/bundled" \
  --support-bundle "$unpacked/bundle.tar.gz" >/dev/null && tar -tzf "$unpacked/bundle.tar.gz" | grep -x "bundle/facts.txt" >/dev/null ||
  { echo "test: --support-bundle of the packaged program" >&2; exit 1; }
# The line view answers without a display either, and comes with its unit and example.
view=$unpacked/usr/bin/kvr-line-view
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$view" --version | grep -qx "kvr-line-view [0-9.]*" ||
  { echo "test: --version of the packaged line view" >&2; exit 1; }
status=0
no_config=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$view" --config "$unpacked/none.ini" 2>&1) || status=$?
[ "$status" -eq 1 ] && grep -q "cannot be read" <<<"$no_config" ||
  { echo "test: the line view without its configuration ended with $status: $no_config" >&2; exit 1; }
unit_file=$(find "$unpacked" -name kvr-line-view.service)
[ -n "$unit_file" ] && grep -q "^ExecStart=/usr/bin/kvr-line-view --config /etc/kvr-calibration/line-view.ini" "$unit_file" &&
  [ -f "$unpacked/usr/share/doc/kvr-calibration/examples/line-view.ini" ] ||
  { echo "test: the package lacks the line view's unit file or its example configuration" >&2; exit 1; }
# The training bench and the guides come with it.
[ -x "$unpacked/usr/lib/kvr-calibration/kvr-bench" ] && [ -f "$unpacked/usr/share/doc/kvr-calibration/operator.md" ] ||
  { echo "test: the package lacks the training bench or the operator's guide" >&2; exit 1; }
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --no-such-option >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || { echo "test: an unknown option ended with $status, not 2" >&2; exit 1; }
# Without a display the station says it needs one and ends with 1, never Qt's abort.
status=0
no_display=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --folder "$unpacked/station" 2>&1) || status=$?
[ "$status" -eq 1 ] && grep -q "needs a display" <<<"$no_display" ||
  { echo "test: without a display the program ended with $status: $no_display" >&2; exit 1; }
desktop-file-validate "$unpacked"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml
lintian --fail-on error "$deb"
echo "test: package $(basename "$deb") checked"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$root/scripts/build.sh" "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DCAL_SANITIZE=ON
ctest --test-dir "$root/build-sanitize" --output-on-failure --parallel "$(nproc)"

# A few seconds of each fuzzer, after replaying the inputs that once failed.
"$root/scripts/fuzz.sh" 3
