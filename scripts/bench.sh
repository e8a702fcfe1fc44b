#!/usr/bin/env bash
# Figures, not a test: prints
#   - the size of each image and of its sections, and the object files
#     that contribute most to it;
#   - for each dump in tests/dumps/, the CPUID queries, Print calls, lines
#     and characters of its report;
#   - the host's time to render each report and the in-process decoding
#     rate in files per second (Google Benchmark);
#   - side by side with hyperfine, as ratios of medians: the Linux tool's
#     live report against `cpuid -1` and against the floor (bench/Floor.c:
#     the report's CPUID queries and its number of bytes, nothing else; as
#     a C program is built by default, and linked statically), and
#     one process per dump against `cpuid -f`, both reading the same files
#     (the dumps as `tarvik --raw FILE` lists them), and one process over
#     thousands of dumps against `cat` of the same files;
#   - the time and peak memory of --all over thousands of processors of
#     different kinds and over the largest files a dump may be;
#   - the time from firmware start to the report's last line on OVMF
#     (QEMU, TCG) for each image;
#   - first, the table of the figures that have goals, each as a ratio
#     against its floor or peer, measured side by side pinned to one CPU
#     ($BENCH_PIN): the live report against the static floor and against
#     `cpuid -1`, live --json against the floor writing the JSON's bytes,
#     one process over a corpus of the shape of 2,588 real collection dumps
#     (bench/corpus.py) plain, --all, --all --json, --check --all and
#     --json against `cat` of the same files, the images' sizes, and the
#     firmware's time from the report's last line to the image's return
#     against a trivial image printing the same lines (bench/FirmwareFloor.cpp).
# Builds what it needs into build/ (or $TARVIK_BUILD_DIR) first.
#   BENCH_BOOTS=3       boots per image (0 skips the firmware timing; the
#                       return against the floor boots each at least 5 times)
#   BENCH_CPU=max       QEMU CPU model for the boots
#   BENCH_MIN_TIME=0.5  Google Benchmark's minimum time per benchmark, seconds
#   BENCH_RUNS=20       hyperfine runs of each command per round
#   BENCH_ROUNDS=10     rounds: the commands run in turn, their times pooled
#   BENCH_PIN=2         the CPU the table's commands are pinned to
#   BENCH_CORPUS_RUNS=3 hyperfine runs of each corpus command per round (3 rounds)
#   BENCH_TABLE_ONLY=1  print the table and stop
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TARVIK_BUILD_DIR:-$ROOT/build}"
BOOTS="${BENCH_BOOTS:-3}"
CPU="${BENCH_CPU:-max}"
MIN_TIME="${BENCH_MIN_TIME:-0.5}"
RUNS="${BENCH_RUNS:-20}"
ROUNDS="${BENCH_ROUNDS:-10}"
PIN="${BENCH_PIN:-2}"
CORPUS_RUNS="${BENCH_CORPUS_RUNS:-3}"

tool() {  # the plain LLVM tool name, or its versioned one
  command -v "$1" || command -v "$1-14" || { echo "bench: $1 not found (install llvm)" >&2; exit 1; }
}
OBJDUMP="$(tool llvm-objdump)"
SIZE="$(tool llvm-size)"

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --target images tarvik tarvik_bench >/dev/null
BENCH="$BUILD_DIR/bench/tarvik_bench"
TARVIK="$BUILD_DIR/host/tarvik"
[ -x "$BENCH" ] || { echo "bench: $BENCH was not built (install libbenchmark-dev)" >&2; exit 1; }
for command in hyperfine cpuid clang; do
  command -v "$command" >/dev/null || { echo "bench: $command not found (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
WORK="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

# rounds NAME -n LABEL COMMAND [-n LABEL COMMAND]...: ROUNDS rounds of RUNS
# runs of each command to $WORK/NAME.N.json. The first command of a hyperfine
# run measures slower than the others, so each round starts with the next
# command in turn.
rounds() {
  local name="$1" round i k
  shift
  local labels=() commands=()
  while [ $# -gt 0 ]; do
    labels+=("$2")
    commands+=("$3")
    shift 3
  done
  k=${#labels[@]}
  for ((round = 0; round < ROUNDS; round++)); do
    local args=()
    for ((i = 0; i < k; i++)); do
      args+=(-n "${labels[(round + i) % k]}" "${commands[(round + i) % k]}")
    done
    # shellcheck disable=SC2086 # PINNED and STATUS_FLAGS are words of their own
    if ! ${PINNED:-} hyperfine -N ${STATUS_FLAGS:-} --style none --warmup 3 --runs "$RUNS" \
         --export-json "$WORK/$name.$round.json" "${args[@]}" >"$WORK/hyperfine.log" 2>&1; then
      cat "$WORK/hyperfine.log" >&2
      exit 1
    fi
  done
}

# floor NAME BYTES [tarvik's options]: bench/Floor.c built static as the
# tool is, with the queries of the live report and BYTES bytes to write.
floor() {
  local queries
  queries="$("$TARVIK" --raw | awk 'NR > 1 { sub(":", "", $2); printf "{%s, %s}, ", $1, $2 }')"
  clang -std=c11 -O2 -Wall -Wextra -Werror -static -DFLOOR_QUERIES="$queries" -DFLOOR_BYTES="$2" \
        "$ROOT/bench/Floor.c" -o "$WORK/$1"
}

echo "== The table: each figure against its floor or peer (medians, pinned to CPU $PIN)"
floor floor-report "$("$TARVIK" | wc -c)"
floor floor-json "$("$TARVIK" --json | wc -c)"
(
  PINNED="taskset -c $PIN"
  rounds table-live -n tarvik "'$TARVIK'" -n "floor -static" "'$WORK/floor-report'"
  rounds table-cpuid -n tarvik "'$TARVIK'" -n "cpuid -1" "cpuid -1"
  rounds table-json -n "tarvik --json" "'$TARVIK' --json" -n "floor -static" "'$WORK/floor-json'"
  python3 "$ROOT/bench/figures.py" row "live report" 1.05 "$WORK"/table-live.*.json
  python3 "$ROOT/bench/figures.py" row "live report" 0.80 "$WORK"/table-cpuid.*.json
  python3 "$ROOT/bench/figures.py" row "live --json" 1.15 "$WORK"/table-json.*.json
  python3 "$ROOT/bench/corpus.py" "$WORK/corpus" "$ROOT"/tests/dumps/*_CPUID.txt | sed 's/^/  corpus: /'
  cd "$WORK"
  files="$(find corpus -type f -printf '%P\n' | sort -n | sed 's|^|corpus/|' | tr '\n' ' ')"
  # --check exits 1 for the findings of the corpus's old processors.
  ROUNDS=3 RUNS="$CORPUS_RUNS" STATUS_FLAGS=--ignore-failure
  while read -r name goal options; do
    rounds "table-corpus-$name" -n "tarvik $options" "'$TARVIK' $options $files" -n cat "cat $files"
    python3 "$ROOT/bench/figures.py" row "corpus ${options:-plain}" "$goal" "$WORK/table-corpus-$name".*.json
  done <<'ROWS'
plain 1.2
all 3 --all
all-json 3 --all --json
check-all 3 --check --all
json 1.6 --json
ROWS
)
for arch in X64:65536 IA32:57344; do
  size="$(stat -c %s "$BUILD_DIR/${arch%%:*}/tarvik.efi")"
  verdict=holds
  [ "$size" -le "${arch##*:}" ] || verdict=MISSED
  printf '  %-34s %d bytes, goal <= %d: %s\n' "tarvik.efi ${arch%%:*}" "$size" "${arch##*:}" "$verdict"
done
if [ "$BOOTS" -gt 0 ]; then
  # The return is a few milliseconds: its medians take at least 5 boots of
  # each image.
  python3 "$ROOT/bench/firmware_time.py" --arch X64 --image "$BUILD_DIR/X64/tarvik.efi" --cpu "$CPU" \
          --boots "$(( BOOTS > 5 ? BOOTS : 5 ))" --floor |
    grep -E 'median|tarvik / floor' | sed 's/^ *X64 */  firmware X64 /; /tarvik \/ floor/s/$/ (goal <= 1.50)/'
fi
[ "${BENCH_TABLE_ONLY:-0}" = 1 ] && exit 0

echo
echo "== Image sizes (bytes)"
for image in "$BUILD_DIR"/X64/*.efi "$BUILD_DIR"/IA32/*.efi; do
  printf '  %-22s %8d\n' "${image#"$BUILD_DIR"/}" "$(stat -c %s "$image")"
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
"$BENCH" --benchmark_min_time="$MIN_TIME" --benchmark_out="$WORK/gbench.json" --benchmark_out_format=json 2>/dev/null |
  grep -E '^(BM_|Benchmark|-)' | sed 's/^/  /'
# BM_LoadAndRender is what `tarvik DUMP` does once the process has started.
python3 "$ROOT/bench/figures.py" benchmark-rate BM_LoadAndRender/ "$WORK/gbench.json"

echo
echo "== Live report, one process per run (hyperfine, output to /dev/null)"
# The floor makes the queries the report made on this processor and writes
# as many bytes: built as a C program is by default (the C library linked
# dynamically), and linked statically as the tool is.
queries="$("$TARVIK" --raw | awk 'NR > 1 { sub(":", "", $2); printf "{%s, %s}, ", $1, $2 }')"
bytes="$("$TARVIK" | wc -c)"
for link in dynamic static; do
  flags=(-std=c11 -O2 -Wall -Wextra -Werror -DFLOOR_QUERIES="$queries" -DFLOOR_BYTES="$bytes")
  [ "$link" = static ] && flags+=(-static)
  clang "${flags[@]}" "$ROOT/bench/Floor.c" -o "$WORK/floor-$link"
done
rounds live -n tarvik "'$TARVIK'" -n "cpuid -1" "cpuid -1" -n floor "'$WORK/floor-dynamic'" \
       -n "floor -static" "'$WORK/floor-static'"
python3 "$ROOT/bench/figures.py" commands "$WORK"/live.*.json

echo
echo "== Decoding a dump, one process per file (tarvik FILE against cpuid -f FILE, the same files)"
commands=()
for dump in "$ROOT"/tests/dumps/*.txt; do
  name="$(basename "$dump" _CPUID.txt)"
  "$TARVIK" --raw "$dump" >"$WORK/$name.raw"
  commands+=(-n "tarvik $name" "'$TARVIK' '$WORK/$name.raw'" -n "cpuid -f $name" "cpuid -f '$WORK/$name.raw'")
done
rounds decode "${commands[@]}"
python3 "$ROOT/bench/figures.py" per-file "$WORK"/decode.*.json
# Many files in one process, where the tool takes them: the collection
# dumps, 250 times over (2750 files), against cat of the same files.
# Copies with short names, run from $WORK, keep the command line within
# what one argument may hold.
mkdir "$WORK/many"
n=0
for ((i = 0; i < 250; i++)); do
  for dump in "$ROOT"/tests/dumps/*_CPUID.txt; do
    cp "$dump" "$WORK/many/$n"
    n=$((n + 1))
  done
done
list="$(cd "$WORK" && printf '%s ' many/*)"
(cd "$WORK" && rounds many -n "tarvik FILE..." "'$TARVIK' $list" -n "cat FILE..." "cat $list")
python3 "$ROOT/bench/figures.py" many-files "$n" "$(cat "$WORK"/many/* | wc -c)" "$WORK"/many.*.json

echo
echo "== --all over many processors and the largest files (bench/large_dumps.py), one run each"
# The peak resident size as GNU time reports it; the output is counted,
# not kept.
python3 "$ROOT/bench/large_dumps.py" "$WORK" "$ROOT/tests/dumps/GenuineIntel00B0671_RaptorLake_01_CPUID.txt"
printf '  %-22s %-13s %9s %11s %15s\n' file options time peak output
while read -r file options; do
  # shellcheck disable=SC2086 # the options are words of their own
  bytes="$(/usr/bin/time -f "%e %M" -o "$WORK/time" "$TARVIK" $options "$WORK/$file" 2>/dev/null | wc -c)"
  read -r seconds kib <"$WORK/time"
  printf '  %-22s %-13s %7s s %8d MB %15d bytes\n' "$file" "$options" "$seconds" "$((kib / 1024))" "$bytes"
done <<'CASES'
two-line-4000.txt -a
two-line-4000.txt -a -l --json
raptor-lake-1024.txt -a
raptor-lake-1024.txt -a -l --json
alike-16mib.txt -a
alike-16mib.txt -a -l
alike-16mib.txt -a -l --json
alike-16mib.txt -a -l --raw
json-string-16mib.txt --json
json-string-16mib.txt -a
CASES

if [ "$BOOTS" -gt 0 ]; then
  echo
  echo "== Firmware start to the report's last line (OVMF under QEMU TCG, boot manager, -cpu $CPU)"
  for arch in X64 IA32; do
    python3 "$ROOT/bench/firmware_time.py" --arch "$arch" --image "$BUILD_DIR/$arch/tarvik.efi" \
            --cpu "$CPU" --boots "$BOOTS"
  done
fi
