#!/usr/bin/env bash
# Figures, not a test: prints
#   - the size of each image and of its sections, and the object files
#     that contribute most to it;
#   - for each dump in tests/dumps/, the CPUID queries, Print calls, lines
#     and characters of its report;
#   - the host's time to render each report (Google Benchmark), and the
#     Linux tool's wall time per run as a process;
#   - the time from firmware start to the report's last line on OVMF
#     (QEMU, TCG) for each image.
# Builds what it needs into build/ (or $TARVIK_BUILD_DIR) first.
#   BENCH_BOOTS=3       boots per image (0 skips the firmware timing)
#   BENCH_CPU=max       QEMU CPU model for the boots
#   BENCH_MIN_TIME=0.5  Google Benchmark's minimum time per benchmark, seconds
#   BENCH_TOOL_RUNS=20  runs of the Linux tool per dump
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TARVIK_BUILD_DIR:-$ROOT/build}"
BOOTS="${BENCH_BOOTS:-3}"
CPU="${BENCH_CPU:-max}"
MIN_TIME="${BENCH_MIN_TIME:-0.5}"
TOOL_RUNS="${BENCH_TOOL_RUNS:-20}"

tool() {  # the plain LLVM tool name, or its versioned one
  command -v "$1" || command -v "$1-14" || { echo "bench: $1 not found (install llvm)" >&2; exit 1; }
}
OBJDUMP="$(tool llvm-objdump)"
SIZE="$(tool llvm-size)"

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(efi_X64 efi_IA32 tarvik_bench)
[ -f "$ROOT/Host/Main.cpp" ] && targets+=(tarvik)
cmake --build "$BUILD_DIR" --target "${targets[@]}" >/dev/null
BENCH="$BUILD_DIR/bench/tarvik_bench"
[ -x "$BENCH" ] || { echo "bench: $BENCH was not built (install libbenchmark-dev)" >&2; exit 1; }

echo "== Image sizes (bytes)"
for arch in X64 IA32; do
  image="$BUILD_DIR/$arch/tarvik.efi"
  printf '  %-4s %8d  %s\n' "$arch" "$(stat -c %s "$image")" "$image"
  "$OBJDUMP" -h "$image" | awk '$1 ~ /^[0-9]+$/ { print $2, $3 }' | while read -r name hex; do
    printf '         %-8s %6d bytes\n' "$name" "$((16#$hex))"
  done
done

echo
echo "== Largest contributors: object files by code + constant data (bytes)"
for arch in X64 IA32; do
  echo "  $arch"
  "$SIZE" "$BUILD_DIR/$arch/obj/"*.obj | awk 'NR > 1 {
      name = $6; sub(/.*\//, "", name); sub(/^AppPkg_Applications_tarvik_/, "", name); sub(/\.obj$/, "", name)
      printf "    %6d  text %5d  data %5d  %s\n", $4, $1, $2, name }' | sort -rn | head -8
done

echo
echo "== Report per dump (tests/dumps/)"
"$BENCH" --counts | sed 's/^/  /'

echo
echo "== Host rendering per report (Google Benchmark; build type $(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt"))"
"$BENCH" --benchmark_min_time="$MIN_TIME" 2>/dev/null | grep -E '^(BM_|Benchmark|-)' | sed 's/^/  /'

if [ -x "$BUILD_DIR/host/tarvik" ]; then
  echo
  echo "== Linux tool per run as a process (tarvik DUMP > /dev/null, process start included; median and fastest of $TOOL_RUNS runs)"
  for dump in "$ROOT"/tests/dumps/*.txt; do
    for ((i = 0; i < TOOL_RUNS; i++)); do
      start=$(date +%s%N)
      "$BUILD_DIR/host/tarvik" "$dump" >/dev/null
      echo $(($(date +%s%N) - start))
    done | sort -n | awk -v n="$(basename "$dump" _CPUID.txt)" '{ t[NR] = $1 }
        END { printf "  %-36s median %6.2f ms  fastest %6.2f ms\n", n, t[int((NR + 1) / 2)] / 1e6, t[1] / 1e6 }'
  done
fi

if [ "$BOOTS" -gt 0 ]; then
  echo
  echo "== Firmware start to the report's last line (OVMF under QEMU TCG, boot manager, -cpu $CPU)"
  for arch in X64 IA32; do
    python3 "$ROOT/bench/firmware_time.py" --arch "$arch" --image "$BUILD_DIR/$arch/tarvik.efi" \
            --cpu "$CPU" --boots "$BOOTS"
  done
fi
