#!/usr/bin/env bash
# Runs every test of tarvik, unattended:
#   1. installs the missing Debian packages (scripts/install-deps.sh)
#   2. shellcheck, flake8, clang-format and clang-tidy (scripts/lint.sh)
#   3. builds into build/ (scripts/build.sh: both images, disk image, tool, tests)
#   4. host tests                      ctest -LE firmware   (label host and any other host-side test)
#   5. the reproducible build          scripts/check-reproducible.sh (the images built twice, same bytes)
#   6. the same host tests with AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/
#   7. a short bounded fuzz run        scripts/fuzz.sh
#   8. firmware tests on OVMF in QEMU  ctest -L firmware, in parallel
# Goes on after a failed step so that one run shows every failure; exits
# non-zero if any step failed, after a summary of the steps and test counts:
# "summary: N passed, M failed", with ", K skipped" and each skipped test
# named above it when a test skipped itself (ctest's "(Skipped)").
# Step logs are kept in <build>/test-logs/.
#   TARVIK_JOBS=N   parallel jobs (default: nproc)
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TARVIK_BUILD_DIR:-$ROOT/build}"
ASAN_DIR="${TARVIK_ASAN_BUILD_DIR:-$ROOT/build-asan}"
JOBS="${TARVIK_JOBS:-$(nproc)}"
LOGS="$BUILD_DIR/test-logs"
rm -rf "$LOGS"
mkdir -p "$LOGS"
export CI="${CI:-}"

steps=()
tests_passed=0
tests_failed=0
tests_skipped=0
skipped_tests=()
any_failed=0
started=$(date +%s)

# step NAME COMMAND...: runs the command, its output to the terminal and to a log.
step() {
  local name="$1"; shift
  local log="$LOGS/$name.log" begin status
  begin=$(date +%s)
  echo "=== test.sh: $name"
  "$@" </dev/null 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  local took=$(( $(date +%s) - begin ))
  # ctest's closing line: "100% tests passed, 0 tests failed out of 137"
  local counts failed=0 total skipped test_name
  counts="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)"
  if [ -n "$counts" ]; then
    failed="$(echo "$counts" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')"
    total="$(echo "$counts" | sed -E 's/.* failed out of ([0-9]+).*/\1/')"
    # ctest counts a skipped test among the passed ones and names it under
    # "The following tests did not run:" as "  12 - NAME (Skipped)".
    skipped=0
    while IFS= read -r test_name; do
      skipped_tests+=("$test_name ($name)")
      skipped=$(( skipped + 1 ))
    done < <(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)$/\1/p' "$log")
    tests_passed=$(( tests_passed + total - failed - skipped ))
    tests_failed=$(( tests_failed + failed ))
    tests_skipped=$(( tests_skipped + skipped ))
    counts=" ($(( total - failed - skipped ))/$total tests passed"
    if [ "$skipped" -gt 0 ]; then counts+=", $skipped skipped"; fi
    counts+=")"
  else
    failed=0
  fi
  # A step that failed with no failed test to show for it (a build, the fuzz
  # run, a runner that stopped early) counts as one failure.
  if [ "$status" -ne 0 ] && [ "${failed:-0}" -eq 0 ]; then
    tests_failed=$(( tests_failed + 1 ))
  fi
  if [ "$status" -eq 0 ]; then
    steps+=("PASS $name${counts} ${took}s")
  else
    steps+=("FAIL $name${counts} ${took}s, exit $status, log $log")
    any_failed=1
  fi
  return "$status"
}

skip() {
  steps+=("SKIP $1: $2")
  echo "=== test.sh: $1 skipped: $2"
}

# The closing lines: the steps, then the tests that skipped themselves and
# the counts.
summary() {
  echo
  echo "=== test.sh: $(( $(date +%s) - started )) s in all; step logs in $LOGS"
  for s in "${steps[@]}"; do
    echo "  $s"
  done
  if [ "$tests_skipped" -eq 0 ]; then
    echo "summary: $tests_passed passed, $tests_failed failed"
  else
    for t in "${skipped_tests[@]}"; do
      echo "skipped: $t"
    done
    echo "summary: $tests_passed passed, $tests_failed failed, $tests_skipped skipped"
  fi
}

run_every_step() {
  step install-deps bash "$ROOT/scripts/install-deps.sh"
  step lint bash "$ROOT/scripts/lint.sh"

  if step build env TARVIK_BUILD_DIR="$BUILD_DIR" bash "$ROOT/scripts/build.sh"; then
    built=1
  else
    built=0
  fi

  if [ "$built" -eq 1 ]; then
    step host-tests ctest --test-dir "$BUILD_DIR" -LE firmware -j "$JOBS" --output-on-failure --no-tests=error
  else
    tests_failed=$(( tests_failed + 1 ))
    skip host-tests "the build failed"
  fi

  step reproducible-build bash "$ROOT/scripts/check-reproducible.sh"

  if step asan-build bash -c "cmake -S '$ROOT' -B '$ASAN_DIR' -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_SANITIZE=ON -DTARVIK_EFI=OFF && cmake --build '$ASAN_DIR'"; then
    step asan-host-tests env UBSAN_OPTIONS=print_stacktrace=1 \
         ctest --test-dir "$ASAN_DIR" -LE firmware -j "$JOBS" --output-on-failure --no-tests=error
  else
    tests_failed=$(( tests_failed + 1 ))
    skip asan-host-tests "the sanitizer build failed"
  fi

  step fuzz bash "$ROOT/scripts/fuzz.sh"

  if [ "$built" -eq 1 ]; then
    step firmware-tests ctest --test-dir "$BUILD_DIR" -L firmware -j "$JOBS" --output-on-failure --no-tests=error
  else
    tests_failed=$(( tests_failed + 1 ))
    skip firmware-tests "the build failed"
  fi
  summary
  exit "$any_failed"
}

# Sourced (by its test), it only defines step and summary.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  run_every_step
fi
