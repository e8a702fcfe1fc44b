#!/usr/bin/env bash
# The main job: installs what is missing, builds, boots the tarvik image on
# OVMF (or U-Boot) under QEMU and prints its report to the terminal.
#   scripts/run.sh                      X64 image on the CPU model "max"
#   scripts/run.sh IA32                 IA32 image
#   scripts/run.sh X64 Skylake-Client   any QEMU CPU model, with properties
#   scripts/run.sh --cpu EPYC,model-id=Test IA32
#   scripts/run.sh --smp 8,sockets=2,cores=2,threads=2 --shell
#   scripts/run.sh --stick              the disk image as a USB stick
#   scripts/run.sh --firmware u-boot    on Debian's U-Boot instead of OVMF
#   scripts/run.sh --shell -- -a -l     the image's own options after --
#   scripts/run.sh --collect DIR -- -a  send the report with -u to nginx, into DIR
# Only the report goes to standard output (with the firmware's CR LF line
# ends), or the usage and help that the image's -? prints; everything else
# goes to standard error: the QEMU command line, the image's own messages
# ("tarvik: ignored boot arguments: ..."), and one closing line that says
# what ran and how it ended. Exit status: 0 for a report or the help, 2
# for a bad command line or image arguments the image refused (its words on
# standard error), 1 when the boot failed (the firmware, QEMU, the build).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
  cat >&2 <<USAGE
usage: scripts/run.sh [X64|IA32] [CPU-MODEL] [options] [-- IMAGE-OPTIONS]
Builds tarvik, boots the X64 (default) or IA32 image on OVMF in QEMU (TCG)
with the given CPU model (default: max) and prints its report.
  -- -a -l          everything after -- goes to the image as its options
                    (scripts/run.sh -- '-?' lists them): on the shell's
                    command line with --shell (where the shell answers -?
                    itself, from tarvik.man), as the optional data of a boot
                    entry made in a first boot from the boot manager, as
                    bootargs on U-Boot; the stick's options are its own
  --arch X64|IA32   the image (and firmware) to boot
  --cpu CPU-MODEL   anything qemu-system-x86_64 -cpu accepts, properties
                    included (Skylake-Client, EPYC-Rome, "max,level=0x17",
                    "Nehalem,model-id=My CPU"); qemu-system-x86_64 -cpu help
                    lists the models. Models without long mode (pentium3,
                    coreduo, n270, qemu32, athlon, ...) boot only IA32.
  --smp TOPOLOGY    processors, as QEMU's -smp takes them: 4, or
                    8,sockets=2,cores=2,threads=2 (the report is the first
                    processor's, its topology leaves describe the whole)
  --firmware ovmf|u-boot
                    the firmware: OVMF (default), or Debian's U-Boot, which
                    starts tarvik.efi with bootefi (it has no UEFI shell and
                    no MP Services; --stick boots the disk image by its
                    distro boot, as an IDE disk)
  --shell           start tarvik.efi from the UEFI shell instead of the boot
                    manager
  --collect DIR     start nginx (packaging/nginx/tarvik-reports.conf, as you,
                    its prefix in build/run/nginx/, on 127.0.0.1 on a free
                    port) with DIR as its reports folder, boot with a NIC on
                    QEMU's user network that reaches only that server
                    (restrict=on, guestfwd), pass -u with the URL the machine
                    reaches it by, and say where the report landed; nginx is
                    stopped after the boot
  --stick           boot build/tarvik.img as a USB stick from its removable-
                    media path and copy the reports it saved in \\tarvik\\ on
                    the stick to build/stick/, next to the console's report
                    (console.txt); build/stick/ is emptied first
Only the report, or the help of -?, goes to standard output; the image's
own messages and a closing line (what ran, how it ended) to standard error.
Exit status 0: a report or the help; 2: a bad command line, image options
that cannot be passed on or that the image refused; 1: the boot failed.
The run's disk, variable store and logs stay in build/run/, so the QEMU
command line printed on standard error can be repeated by hand (Ctrl-C ends
QEMU); a second run.sh waits (and says so) until the first has ended.
The features of the CPU model that QEMU (TCG) cannot give are named on one
line on standard error: the report shows them clear.
USAGE
}

ARCH=""
CPU=""
SMP=""
FIRMWARE=ovmf
START=boot-manager
COLLECT=""
IMAGE_ARGS=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --) shift; IMAGE_ARGS=("$@"); break ;;
    --arch|--cpu|--smp|--firmware|--collect)
      if [ $# -lt 2 ] || [ -z "$2" ]; then echo "run.sh: $1 needs a value" >&2; usage; exit 2; fi
      case "$1" in
        --arch) ARCH="$2" ;;
        --cpu) CPU="$2" ;;
        --smp) SMP="$2" ;;
        --firmware) FIRMWARE="$2" ;;
        --collect) COLLECT="$2" ;;
      esac
      shift 2 ;;
    --arch=*) ARCH="${1#--arch=}"; shift ;;
    --cpu=*) CPU="${1#--cpu=}"; shift ;;
    --smp=*) SMP="${1#--smp=}"; shift ;;
    --firmware=*) FIRMWARE="${1#--firmware=}"; shift ;;
    --collect=*) COLLECT="${1#--collect=}"; shift ;;
    --shell|--stick)
      if [ "$START" != boot-manager ]; then echo "run.sh: --shell and --stick exclude each other" >&2; exit 2; fi
      START="${1#--}"
      shift ;;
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
case "$FIRMWARE" in
  ovmf) FIRMWARE_NAME=OVMF ;;
  u-boot) FIRMWARE_NAME=U-Boot ;;
  *) echo "run.sh: firmware must be ovmf or u-boot, not $FIRMWARE" >&2; usage; exit 2 ;;
esac
if [ "$FIRMWARE" = u-boot ] && [ "$START" = shell ]; then
  echo "run.sh: U-Boot has no UEFI shell: --shell needs --firmware ovmf (U-Boot starts tarvik.efi with bootefi)" >&2
  exit 2
fi
if [ -n "$COLLECT" ] && { [ "$FIRMWARE" != ovmf ] || [ "$START" = stick ]; }; then
  echo "run.sh: --collect needs OVMF (U-Boot has no HTTP protocol) and the image, not the stick" >&2
  exit 2
fi
if [ "$START" = stick ] && [ ${#IMAGE_ARGS[@]} -gt 0 ]; then
  echo "run.sh: the stick's boot file runs with the options it always has: no image options with --stick" >&2
  exit 2
fi

BUILD_DIR="${TARVIK_BUILD_DIR:-$ROOT/build}"
if [ -n "$COLLECT" ]; then
  mkdir -p -- "$COLLECT"
  COLLECT="$(cd -- "$COLLECT" && pwd)"
fi
HARNESS=(/usr/bin/python3 "$ROOT/scripts/qemu_boot.py" --arch "$ARCH" --cpu "$CPU" --firmware "$FIRMWARE")
if [ -n "$SMP" ]; then HARNESS+=(--smp "$SMP"); fi
bash "$ROOT/scripts/install-deps.sh" >&2

# Refuse what QEMU refuses (a model, a property, a topology), a model
# without long mode for X64, and image arguments that the way of starting
# cannot pass on, before the build rather than after it.
case "$FIRMWARE:$START" in
  ovmf:shell) CHECK_MODE=shell ;;
  u-boot:boot-manager) CHECK_MODE=bootefi ;;
  *) CHECK_MODE=boot-entry ;;
esac
status=0
"${HARNESS[@]}" --check-cpu --mode "$CHECK_MODE" "--args=${IMAGE_ARGS[*]}" || status=$?
if [ "$status" -eq 3 ]; then
  echo "run.sh: boot the IA32 image on it: scripts/run.sh IA32 $(printf '%q' "$CPU")" >&2
fi
if [ "$status" -ne 0 ]; then exit 2; fi

# One run at a time builds into the build folder and keeps its files in
# build/run/: a second one waits here until the first has ended.
mkdir -p "$BUILD_DIR"
exec 9>"$BUILD_DIR/run.lock"
if ! flock -n 9; then
  echo "run.sh: another run.sh is building or booting in $BUILD_DIR; waiting for it to end" >&2
  flock 9
fi

TARVIK_BUILD_DIR="$BUILD_DIR" bash "$ROOT/scripts/build.sh" >&2

RUN_DIR="$BUILD_DIR/run"
IMAGE="$BUILD_DIR/$ARCH/tarvik.efi"
HOW="${START/-/ }"
case "$FIRMWARE:$START" in
  ovmf:boot-manager)
    if [ ${#IMAGE_ARGS[@]} -gt 0 ] || [ -n "$COLLECT" ]; then
      BOOT=(--mode boot-entry --image "$IMAGE")
      HOW="boot entry Boot0009, made in a first boot"
    else
      BOOT=(--mode boot-manager --image "$IMAGE")
    fi ;;
  ovmf:shell) BOOT=(--mode shell --image "$IMAGE") ;;
  ovmf:stick) BOOT=(--mode disk --usb --disk "$BUILD_DIR/tarvik.img") ;;
  u-boot:boot-manager) BOOT=(--mode bootefi --image "$IMAGE"); HOW=bootefi ;;
  u-boot:stick) BOOT=(--mode disk --disk "$BUILD_DIR/tarvik.img"); HOW="stick, distro boot" ;;
esac
if [ ${#IMAGE_ARGS[@]} -gt 0 ]; then
  BOOT+=("--args=${IMAGE_ARGS[*]}")
fi
if [ "$START" = shell ] && [ -f "$BUILD_DIR/$ARCH/tarvik.man" ]; then
  BOOT+=(--shell-manual "$BUILD_DIR/$ARCH/tarvik.man")
fi
echo "run.sh: booting $ARCH on $FIRMWARE_NAME ($HOW), -cpu $CPU${SMP:+ -smp $SMP}${IMAGE_ARGS[*]:+, tarvik.efi ${IMAGE_ARGS[*]}}; files in $RUN_DIR" >&2
if [ -n "$COLLECT" ]; then
  BOOT+=(--collect "$COLLECT")
fi
# The harness's closing line says what ran and how it ended; with --stick
# it comes after the saved files are named.
CLOSING="$(mktemp)"
trap 'rm -f -- "$CLOSING"' EXIT
status=0
"${HARNESS[@]}" "${BOOT[@]}" --work-dir "$RUN_DIR" --print-command --name run.sh --closing-line-file "$CLOSING" ||
  status=$?
if [ "$status" -ne 0 ] || [ "$START" != stick ]; then
  cat -- "$CLOSING" >&2
  exit "$status"
fi

if [ "$START" = stick ]; then
  STICK_DIR="$BUILD_DIR/stick"
  rm -rf -- "$STICK_DIR"
  mkdir -p "$STICK_DIR"
  cp "$RUN_DIR/report.txt" "$STICK_DIR/console.txt"
  start="$(partx -g -o START -n 1 "$RUN_DIR/disk.img")"
  if ! MTOOLS_SKIP_CHECK=1 mcopy -n -i "$RUN_DIR/disk.img@@$((start * 512))" '::/tarvik/*' "$STICK_DIR/" 2>/dev/null; then
    printf 'run.sh: the stick holds no saved report (no file in \\tarvik\\ on it)\n' >&2
    cat -- "$CLOSING" >&2
    exit 1
  fi
  echo "run.sh: the stick saved (copied to $STICK_DIR/, the console's report beside them in console.txt):" >&2
  for f in "$STICK_DIR"/*; do
    if [ "$f" != "$STICK_DIR/console.txt" ]; then echo "  $f" >&2; fi
  done
  cat -- "$CLOSING" >&2
fi
