#!/usr/bin/env bash
# Builds the libFuzzer targets (every fuzz/*Fuzzer.cpp) with AddressSanitizer
# and UndefinedBehaviorSanitizer and runs each for a bounded time.
#   scripts/fuzz.sh                 every target, 20 s each
#   FUZZ_SECONDS=300 scripts/fuzz.sh WalkFuzzer
# A target starts from fuzz/corpus/<Name>/ when that folder exists and
# writes what it finds into a temporary folder (kept and named when a
# target fails). Crash inputs are written there too; replay one with
#   build-fuzz/fuzz/<Name> <crash-file>
# Exits non-zero when any target crashes or breaks an invariant.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TARVIK_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
SECONDS_EACH="${FUZZ_SECONDS:-20}"

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTARVIK_FUZZ=ON -DTARVIK_EFI=OFF -DTARVIK_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in "$ROOT"/fuzz/*Fuzzer.cpp; do
    [ -e "$src" ] || continue
    targets+=("$(basename "$src" .cpp)")
  done
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz/*Fuzzer.cpp target" >&2
  exit 1
fi

failed=0
for name in "${targets[@]}"; do
  bin="$BUILD_DIR/fuzz/$name"
  if [ ! -x "$bin" ]; then
    echo "fuzz: $bin was not built" >&2
    failed=1
    continue
  fi
  work="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-fuzz-$name.XXXXXX")"
  mkdir -p "$work/corpus"
  seeds=()
  [ -d "$ROOT/fuzz/corpus/$name" ] && seeds=("$ROOT/fuzz/corpus/$name")
  echo "fuzz: $name for ${SECONDS_EACH}s (corpus $work/corpus${seeds:+, seeds ${seeds[0]}})"
  if (cd "$work" && "$bin" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$work/" "$work/corpus" "${seeds[@]}" >"$work/log" 2>&1); then
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|Done )' "$work/log" | sed "s/^/fuzz: $name: /" || true
    rm -rf "$work"
  else
    failed=1
    echo "fuzz: $name FAILED; log, corpus and crash input kept in $work" >&2
    grep -E 'walk invariant broken|the walk did not end|ERROR:|SUMMARY:|Test unit written' "$work/log" | head -20 >&2 || true
  fi
done
exit $failed
