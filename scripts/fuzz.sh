#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ and runs each for the given seconds (default 60)
# on a copy of its seed corpus. Inputs kept under fuzz/regressions/<target>/ are replayed
# first; a new crash or hang is copied there and fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
targets=(nibble_codec number_rules calibration_ini supply_replies meter_reply)

if ! command -v clang++-14 >/dev/null; then
  echo "fuzz: clang++-14 is not installed (scripts/setup.sh installs it); fuzzing skipped"
  exit 0
fi

build=$root/build-fuzz
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Our own settings, not those of the sanitizer test run that may have called us.
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
unset LSAN_OPTIONS

failed=0
for target in "${targets[@]}"; do
  fuzzer=$build/${target}_fuzz
  regressions=$root/fuzz/regressions/$target
  log=$work/$target.log

  if [ -d "$regressions" ]; then
    mapfile -t kept < <(find "$regressions" -type f | sort)
    if ((${#kept[@]})) && ! "$fuzzer" -timeout=10 "${kept[@]}" >"$log" 2>&1; then
      tail -n 30 "$log" >&2
      echo "fuzz: $target still fails on an input kept in ${regressions#"$root"/}" >&2
      failed=1
      continue
    fi
  fi

  # Runs grow their corpus: give them a copy, so the repository's seeds stay as they are.
  corpus=$work/corpus/$target
  artifacts=$work/artifacts/$target/
  mkdir -p "$corpus" "$artifacts"
  cp -R "$root/fuzz/corpus/$target/." "$corpus/"
  if "$fuzzer" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$artifacts" \
      "$corpus" >"$log" 2>&1; then
    echo "fuzz: $target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" || echo done), nothing found"
  else
    mkdir -p "$regressions"
    cp "$artifacts"* "$regressions/" 2>/dev/null || true
    tail -n 40 "$log" >&2
    echo "fuzz: $target found a failing input; kept in ${regressions#"$root"/}" >&2
    failed=1
  fi
done
exit "$failed"
