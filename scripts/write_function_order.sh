#!/usr/bin/env bash
# Writes cmake/ToolFunctionOrder.txt: the functions (their symbols) that the
# Linux tool runs in its usual runs, the live report's first. The tool is
# linked with them side by side (lld's --symbol-ordering-file), so that a
# run touches a few pages of code, not one in every 64 KB of its megabyte:
# each first touch of a page is a fault that maps 16 of them. A function
# that is renamed or added later is only laid out elsewhere; run this again
# after large changes. Needs valgrind (callgrind lists each function run).
#   scripts/write_function_order.sh [TOOL]   (default build/host/tarvik)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TOOL="${1:-$ROOT/build/host/tarvik}"
# valgrind is for this script alone, so it installs it, not install-deps.sh.
if ! command -v valgrind >/dev/null; then
  SUDO=()
  [ "$(id -u)" -eq 0 ] || SUDO=(sudo)
  echo "write_function_order: installing valgrind" >&2
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends valgrind >/dev/null
fi
WORK="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-order.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
# valgrind does not read clang's DWARF 5: the symbols are enough.
objcopy --strip-debug "$TOOL" "$WORK/tarvik"
DUMP="$ROOT/tests/dumps/GenuineIntel00B0671_RaptorLake_01_CPUID.txt"
n=0
for run in "" "--json" "--version" "-l" "--raw" "$DUMP" "--all $DUMP" "--all --json $DUMP" "--check --all $DUMP"; do
  n=$((n + 1))
  # shellcheck disable=SC2086 # each run is its words
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$WORK/run.$n" "$WORK/tarvik" $run >/dev/null 2>&1 || true
done
for ((i = 1; i <= n; i++)); do
  # fn=(id) name, once for each function; "'2" marks a recursion level.
  sed -n "s/^c\{0,1\}fn=([0-9]*) \(.*\)$/\1/p" "$WORK/run.$i" | sed "s/'[0-9]*$//" | grep -v '^(\|^0x'
done | awk '!seen[$0]++' >"$ROOT/cmake/ToolFunctionOrder.txt"
wc -l <"$ROOT/cmake/ToolFunctionOrder.txt" | sed 's/$/ functions/'
