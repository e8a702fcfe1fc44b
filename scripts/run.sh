#!/usr/bin/env bash
# The main job: installs what is missing, builds, boots the tarvik image on
# OVMF under QEMU and prints its report to the terminal.
#   scripts/run.sh                      X64 image on the CPU model "max"
#   scripts/run.sh IA32                 IA32 image
#   scripts/run.sh X64 Skylake-Client   any QEMU CPU model, with properties
#   scripts/run.sh --cpu EPYC,model-id=Test IA32
# Only the report goes to standard output (with the firmware's CR LF line
# ends); everything else goes to standard error.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
  cat >&2 <<USAGE
usage: scripts/run.sh [X64|IA32] [CPU-MODEL]
       scripts/run.sh [--arch X64|IA32] [--cpu CPU-MODEL]
Builds tarvik, boots the X64 (default) or IA32 image on OVMF in QEMU (TCG)
with the given CPU model (default: max) and prints its report.
CPU-MODEL is anything qemu-system-x86_64 -cpu accepts, properties included
(e.g. Skylake-Client, EPYC-Rome, "max,level=0x17", "Nehalem,model-id=My CPU");
qemu-system-x86_64 -cpu help lists the models. Models without long mode
(pentium3, coreduo, n270, qemu32, athlon) boot only the IA32 image.
USAGE
}

ARCH=""
CPU=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --arch|--cpu)
      if [ $# -lt 2 ] || [ -z "$2" ]; then echo "run.sh: $1 needs a value" >&2; usage; exit 2; fi
      if [ "$1" = --arch ]; then ARCH="$2"; else CPU="$2"; fi
      shift 2 ;;
    --arch=*) ARCH="${1#--arch=}"; shift ;;
    --cpu=*) CPU="${1#--cpu=}"; shift ;;
    -*) echo "run.sh: unknown option $1" >&2; usage; exit 2 ;;
    *)
      if [ -z "$ARCH" ] && { [ "$1" = X64 ] || [ "$1" = IA32 ] || [ "$1" = x64 ] || [ "$1" = ia32 ]; }; then
        ARCH="$1"
      elif [ -z "$CPU" ]; then
        CPU="$1"
      else
        echo "run.sh: unexpected argument $1" >&2; usage; exit 2
      fi
      shift ;;
  esac
done
ARCH="$(echo "${ARCH:-X64}" | tr '[:lower:]' '[:upper:]')"
CPU="${CPU:-max}"
if [ "$ARCH" != X64 ] && [ "$ARCH" != IA32 ]; then
  echo "run.sh: architecture must be X64 or IA32, not $ARCH" >&2; usage; exit 2
fi

BUILD_DIR="${TARVIK_BUILD_DIR:-$ROOT/build}"
bash "$ROOT/scripts/install-deps.sh" >&2

# Refuse an unknown model before the build rather than after it.
MODEL="${CPU%%,*}"
if ! qemu-system-x86_64 -cpu help | awk '$1 == "x86" { print $2 }' | grep -qxF -- "$MODEL"; then
  echo "run.sh: QEMU has no CPU model \"$MODEL\" (qemu-system-x86_64 -cpu help lists them)" >&2
  exit 2
fi
TARVIK_BUILD_DIR="$BUILD_DIR" bash "$ROOT/scripts/build.sh" >&2

echo "run.sh: booting $ARCH/tarvik.efi on OVMF, qemu-system-x86_64 -accel tcg -cpu $CPU" >&2
exec /usr/bin/python3 "$ROOT/scripts/qemu_boot.py" --arch "$ARCH" --mode boot-manager \
     --cpu "$CPU" --image "$BUILD_DIR/$ARCH/tarvik.efi"
