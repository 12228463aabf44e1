#!/usr/bin/env bash
# Runs each fuzz target of build/fuzz for SECONDS (default 25) from its seed corpus in
# fuzz/<name>/corpus. What a run finds goes to a scratch folder, never into the kept
# seeds; a crash leaves its input in build/fuzz/artifacts and fails the script.
#   scripts/fuzz.sh [SECONDS] [NAME...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-25}
shift || true
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for dir in fuzz/*/; do
    [ -d "$dir/corpus" ] && names+=("$(basename "$dir")")
  done
fi
artifacts=$PWD/build/fuzz/artifacts
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for name in "${names[@]}"; do
  mkdir -p "$scratch/$name"
  echo "--- ${name}_fuzz, ${seconds} s"
  # Absolute paths: a target may change its working folder when it starts. The
  # worker target listens on loopback, so every target runs in its own namespace.
  scripts/isolated.sh "$PWD/build/fuzz/bin/${name}_fuzz" -max_total_time="$seconds" \
    -print_final_stats=1 -artifact_prefix="$artifacts/${name}-" \
    "$scratch/$name" "$PWD/fuzz/$name/corpus" 2>"$scratch/$name.log" || {
    tail -40 "$scratch/$name.log"
    exit 1
  }
  grep -E "DONE|stat::number_of_executed_units" "$scratch/$name.log" || true
done
