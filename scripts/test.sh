#!/usr/bin/env bash
# The whole test suite: installs what is needed, then builds and tests the 64-bit
# flavour and its Debian packages, the sanitizer, the 32-bit and the thread-sanitizer
# flavours, and builds the fuzz targets and runs each briefly from its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
# Qt and fontconfig keep a few allocations for the life of the process; only those are
# named here, every other leak still fails the sanitizer run.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
# Every flavour's ctest summary is added up into one closing line. A test whose
# prerequisite is missing shows as skipped, never as passed; in CI (CI=true) our own
# scripts install every prerequisite, so a skip there fails the run.
passed=0
skipped=0
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
run_ctest() {
  scripts/isolated.sh ctest "$@" | tee "$summary"
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$summary" | tail -n 1)
  local ran skips
  ran=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  skips=$(grep -cE '^[[:space:]]+[0-9]+ - .* \((Skipped|Disabled)\)$' "$summary" || true)
  passed=$((passed + ran - skips))
  skipped=$((skipped + skips))
  if [ "${CI:-}" = true ] && [ "$skips" -gt 0 ]; then
    echo "test: $skips tests skipped in CI, where every prerequisite is installed" >&2
    exit 1
  fi
}
for flavour in release asan m32; do
  echo "=== $flavour ==="
  scripts/build.sh "$flavour"
  # Tests that start the programs as separate processes need a native kernel for
  # 32-bit code, so the emulated flavour leaves them (label "process") out.
  exclude=()
  [ "$flavour" = m32 ] && exclude=(-LE process)
  run_ctest --test-dir "build/$flavour" --output-on-failure -j 2 --timeout 600 "${exclude[@]}"
  if [ "$flavour" = release ]; then
    # The Debian packages, made from the release build just tested.
    echo "=== packages ==="
    tests/packaging/package_test.sh
  fi
done
# Threads: every test but the Qt back end's (Qt is not instrumented, so that flavour is
# built without it). Any report fails the test that caused it.
echo "=== tsan ==="
scripts/build.sh tsan
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run_ctest --test-dir build/tsan --output-on-failure -j 2 --timeout 900
echo "=== fuzz ==="
scripts/build.sh fuzz
scripts/fuzz.sh "${VX_FUZZ_SECONDS:-25}"
# Reached only when every flavour passed (a failure stops the script above).
echo "total: $passed passed, 0 failed, $skipped skipped"
