#!/usr/bin/env bash
# Applies a table of deliberate faults, one at a time, to a scratch copy of
# the tree and reports for each whether the tests catch it:
#   caught    the build or a test failed
#   survived  everything passed: the tests miss the fault
#   error     the fault's text is no longer in its file (exactly once), so
#             the row must be brought up to date; this is not a catch
# The tests are the host-side ones (ctest -LE firmware, the script tests
# among them) and the firmware checker's own test; the firmware boots are
# left out, which keeps a row to a build and about ten seconds of tests.
#
#   scripts/mutate.sh [-j JOBS] [--keep] [ID...]
#
# With IDs only those rows run. The copy and its build are made in a
# temporary folder (kept with --keep, and named); the tree itself is not
# touched. Exits 0 when every row was caught, 1 otherwise.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS=4
KEEP=0
ONLY=()
while [ $# -gt 0 ]; do
  case "$1" in
    -j) JOBS="$2"; shift 2 ;;
    --keep) KEEP=1; shift ;;
    -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "mutate.sh: unknown option $1" >&2; exit 2 ;;
    *) ONLY+=("$1"); shift ;;
  esac
done

# ID | LAYER | FILE | TEXT | REPLACEMENT, the fields holding no "|". TEXT
# must stand exactly once in FILE.
MUTATIONS="$(cat <<'EOF'
cos-bit|catalogue|AppPkg/Applications/tarvik/catalogue/LeafCatalogue.cpp|Flag(Ecx, "CosUpdatesInfrequent", 1)|Flag(Ecx, "CosUpdatesInfrequent", 2)
further-name|catalogue|scripts/generate_further_leaves.py|0x00000019: "CPUID_KEY_LOCKER",|0x00000019: "CPUID_KEY_LOCKERS",
identity-mask|catalogue|AppPkg/Applications/tarvik/catalogue/IdentityFields.cpp|Ebx, 0xFF000000, "the initial APIC ID"|Ebx, 0x0F000000, "the initial APIC ID"
field-value-digits|printer|AppPkg/Applications/tarvik/report/LineForms.cpp|while (Shift > 0 && ((Value >> Shift) & 0xF) == 0) {|while (Shift > 4 && ((Value >> Shift) & 0xF) == 0) {
field-label-space|line forms|AppPkg/Applications/tarvik/report/LineForms.cpp|    if (Label.Start[I] == ' ') {|    if (Label.Start[I] == '\t') {
untagged-0b|reader|Host/readers/CollectionDumpFormat.cpp|      if (!Q.Tagged && IsWalkedInOrder(Q.Leaf)) {|      if (!Q.Tagged && Q.Leaf == 0x04) {
json-subleaf|JSON|Host/views/ReportJson.cpp|    W.Key("subleaf");|    W.Key("sub_leaf");
diff-arrow|diff|Host/views/ReportDiff.cpp|Text(C.A) + " -> " + Text(C.B)|Text(C.A) + " => " + Text(C.B)
short-write|stick|AppPkg/Applications/tarvik/firmware/StickEdition.cpp|Size != Kept.Length * sizeof(CHAR16)) {|Size > Kept.Length * sizeof(CHAR16)) {
sign-terminal|scripts|scripts/sign.sh|then stty "$TTY_STATE" <&4 2>/dev/null|then true
check-banner|scripts|tests/firmware/firmware_check.py|    if not text or text[0] != BANNER:|    if not text:
guard-label|platform|Platform/MsrGuard.cpp|static_cast<UINTN>(Ip) != AddressOf(Armed)) {|static_cast<UINTN>(Ip) == 0) {
guard-aps|firmware|AppPkg/Applications/tarvik/firmware/ApplicationProcessors.cpp|Machine ? InstallMsrGuard() : EFI_NOT_READY|Machine ? EFI_SUCCESS : EFI_NOT_READY
program-name-path|firmware|AppPkg/Applications/tarvik/firmware/CommandLine.cpp|      From = Position + 1;|      From = Arg.Start;
grub-ia32-branch|scripts|packaging/grub/20_tarvik|  if [ -n "$have_ia32" ]; then|  if [ -n "$have_x64" ]; then
EOF
)"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-mutate-XXXXXX")"
if [ "$KEEP" -eq 0 ]; then
  trap 'rm -rf -- "$WORK"' EXIT
fi
SRC="$WORK/src"
BUILD="$WORK/build"
LOG="$WORK/log"
mkdir -p "$SRC" "$LOG"

# The tree as it stands, tracked files only (or every file outside the
# build folders where there is no git).
if git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$ROOT" && git ls-files -z | xargs -0 cp --parents -t "$SRC")
else
  (cd "$ROOT" && find . \( -path './build*' -o -path './.git' \) -prune -o -type f -print0 |
    xargs -0 cp --parents -t "$SRC")
fi

# Status 2 when the build fails, 1 when a test does.
build_and_test() {
  cmake --build "$BUILD" -j "$JOBS" >"$1.build" 2>&1 || return 2
  ctest --test-dir "$BUILD" -LE firmware -j "$JOBS" --timeout 300 >"$1.ctest" 2>&1 || return 1
  ctest --test-dir "$BUILD" -R '^firmware\.checker$' --timeout 300 >"$1.checker" 2>&1 || return 1
}

# Rewrites FILE with TEXT replaced by REPLACEMENT; status 3 when TEXT is
# not there exactly once.
apply() {
  python3 - "$@" <<'PY'
import sys
path, text, replacement = sys.argv[1:4]
with open(path, encoding="utf-8") as f:
    content = f.read()
if content.count(text) != 1:
    sys.exit(3)
with open(path, "w", encoding="utf-8") as f:
    f.write(content.replace(text, replacement))
PY
}

echo "mutate: building the unchanged copy in $WORK"
cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >"$LOG/configure" 2>&1
if ! build_and_test "$LOG/unchanged"; then
  echo "mutate: the unchanged tree does not pass its tests (logs in $LOG; use --keep)" >&2
  exit 1
fi

status=0
printf '%-20s %-10s %s\n' ID LAYER RESULT
while IFS='|' read -r id layer file text replacement; do
  [ -n "$id" ] || continue
  if [ "${#ONLY[@]}" -gt 0 ] && [[ ! " ${ONLY[*]} " == *" $id "* ]]; then
    continue
  fi
  target="$SRC/$file"
  if [ ! -f "$target" ]; then
    printf '%-20s %-10s %s\n' "$id" "$layer" "error: $file is gone"
    status=1
    continue
  fi
  cp -p "$target" "$WORK/original"
  if apply "$target" "$text" "$replacement"; then
    outcome=0
    build_and_test "$LOG/$id" || outcome=$?
    if [ "$outcome" -eq 0 ]; then
      result="survived"
      status=1
    elif [ "$outcome" -eq 2 ]; then
      result="caught (build)"
    else
      # The first failed tests, by name.
      failed="$({ cat "$LOG/$id.ctest" "$LOG/$id.checker" 2>/dev/null || true; } |
        sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) \(.*/\1/p')"
      result="caught ($(echo "$failed" | awk 'NR <= 2' | tr '\n' ' ')$(echo "$failed" | wc -l) failed)"
    fi
  else
    result="error: its text is not in $file exactly once"
    status=1
  fi
  cp -p "$WORK/original" "$target"
  # The restored file is older than the build's outputs: make it newer.
  touch "$target"
  printf '%-20s %-10s %s\n' "$id" "$layer" "$result"
done <<<"$MUTATIONS"

if [ "$KEEP" -eq 1 ]; then
  echo "mutate: the copy, its build and the logs stay in $WORK"
fi
exit $status
