#!/usr/bin/env bash
# Signs tarvik's UEFI images for Secure Boot with sbsign (Debian's sbsigntool):
#   scripts/sign.sh KEY CERT
# KEY is the PEM private key of a signature database (db) entry that the
# firmware trusts, CERT its PEM X.509 certificate. From what scripts/build.sh
# built it writes
#   build/signed/X64/*.efi, build/signed/IA32/*.efi  every image of build/X64 and build/IA32, signed
#   build/signed/tarvik.img  a copy of build/tarvik.img with every .efi file in it signed, at its path
# and checks every signed image with sbverify --cert CERT. The unsigned images
# and build/tarvik.img stay as they are.
#
# A KEY protected by a passphrase takes it from TARVIK_KEY_PASSPHRASE, or asks
# for it on the terminal. The passphrase goes on no command line and into no
# log. The decrypted key exists only while sbsign needs it, in a private file
# (mode 0600, in a new mode 0700 folder in XDG_RUNTIME_DIR or /dev/shm, which
# are memory, else in TMPDIR), removed on every exit, failure or signal.
# On a failure nothing under build/signed/ changes: the files are made in a
# staging folder and each is moved into place only once all are signed and
# verified.
#   TARVIK_BUILD_DIR=DIR  the build to sign (default: build/)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TARVIK_BUILD_DIR:-$ROOT/build}"
OUT="$BUILD_DIR/signed"
ARCHS=(X64 IA32)
export MTOOLS_SKIP_CHECK=1

usage() {
  cat >&2 <<USAGE
usage: scripts/sign.sh KEY CERT
Signs build/X64/*.efi, build/IA32/*.efi and every .efi file of build/tarvik.img
with the PEM private key KEY and its PEM X.509 certificate CERT, writes them to
build/signed/ and checks them with sbverify. A passphrase-protected KEY reads
its passphrase from TARVIK_KEY_PASSPHRASE, or from the terminal.
USAGE
}

die() {
  echo "sign.sh: $*" >&2
  exit 1
}

case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac
if [ $# -ne 2 ]; then
  usage
  exit 2
fi
KEY="$1"
CERT="$2"

for f in "$KEY" "$CERT"; do
  [ -e "$f" ] || die "$f: no such file"
  if [ ! -f "$f" ] || [ ! -r "$f" ]; then die "$f: not a readable file"; fi
done
for tool in sbsign sbverify openssl mcopy mdir partx; do
  command -v "$tool" >/dev/null ||
    die "$tool not found (scripts/install-deps.sh installs sbsigntool, openssl, mtools and util-linux)"
done
for f in "${ARCHS[@]/%//tarvik.efi}" tarvik.img; do
  [ -s "$BUILD_DIR/$f" ] || die "$BUILD_DIR/$f is not built (run scripts/build.sh first)"
done

SECRET=""
STAGE=""
TTY_STATE=""
cleanup() {
  if [ -n "$TTY_STATE" ]; then stty "$TTY_STATE" <&4 2>/dev/null || true; fi
  if [ -n "$SECRET" ]; then rm -rf -- "$SECRET"; fi
  if [ -n "$STAGE" ]; then rm -rf -- "$STAGE"; fi
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The staging folder sits in the build folder, so that each move into
# build/signed/ is a rename within one file system.
STAGE="$(mktemp -d "$BUILD_DIR/.signed.XXXXXX")"

if ! openssl x509 -in "$CERT" -noout -pubkey >"$STAGE/cert.pub" 2>"$STAGE/openssl.log"; then
  die "$CERT is not a PEM X.509 certificate: $(head -1 "$STAGE/openssl.log")"
fi

# A key that reads with an empty passphrase needs none.
needs_passphrase=0
if ! openssl pkey -in "$KEY" -passin pass: -noout 2>"$STAGE/openssl.log"; then
  grep -q ENCRYPTED "$KEY" || die "$KEY is not a PEM private key: $(head -1 "$STAGE/openssl.log")"
  needs_passphrase=1
fi

secret_base() {
  local d
  for d in "${XDG_RUNTIME_DIR:-}" /dev/shm; do
    if [ -n "$d" ] && [ -d "$d" ] && [ -w "$d" ]; then
      echo "$d"
      return
    fi
  done
  echo "${TMPDIR:-/tmp}"
}
SECRET="$(mktemp -d "$(secret_base)/tarvik-sign.XXXXXX")"
chmod 700 "$SECRET"
PRIVATE_KEY="$SECRET/key.pem"

# decrypt OPENSSL-PASSIN-ARGS...: writes the key, without passphrase, to PRIVATE_KEY.
decrypt() {
  (umask 077 && openssl pkey -in "$KEY" "$@" -out "$PRIVATE_KEY") 2>"$STAGE/openssl.log"
}
if [ "$needs_passphrase" -eq 0 ]; then
  decrypt -passin pass: || die "cannot read $KEY: $(head -1 "$STAGE/openssl.log")"
elif [ -n "${TARVIK_KEY_PASSPHRASE+set}" ]; then
  decrypt -passin env:TARVIK_KEY_PASSPHRASE ||
    die "wrong passphrase for $KEY (from TARVIK_KEY_PASSPHRASE)"
elif { exec 4<>/dev/tty; } 2>/dev/null; then
  # Echo goes off before the prompt appears, so that a passphrase typed (or
  # pasted) at once is never shown; the terminal is restored on every exit.
  TTY_STATE="$(stty -g <&4)"
  stty -echo <&4
  printf 'Passphrase for %s: ' "$KEY" >&4
  passphrase=""
  IFS= read -r passphrase <&4 || true
  stty "$TTY_STATE" <&4
  TTY_STATE=""
  printf '\n' >&4
  exec 4>&-
  # A pipe from the shell's own printf: the passphrase is in no argument list.
  decrypt -passin fd:3 3< <(printf '%s\n' "$passphrase") || {
    passphrase=""
    die "wrong passphrase for $KEY"
  }
  passphrase=""
else
  die "$KEY is protected by a passphrase: set TARVIK_KEY_PASSPHRASE, or run sign.sh on a terminal"
fi

openssl pkey -in "$PRIVATE_KEY" -pubout >"$STAGE/key.pub" 2>"$STAGE/openssl.log" ||
  die "cannot read $KEY: $(head -1 "$STAGE/openssl.log")"
cmp -s "$STAGE/key.pub" "$STAGE/cert.pub" ||
  die "$KEY does not belong to $CERT (their public keys differ)"

# sign IN OUT
sign() {
  sbsign --key "$PRIVATE_KEY" --cert "$CERT" --output "$2" "$1" >"$STAGE/sbsign.log" 2>&1 ||
    die "sbsign failed on $1: $(tr '\n' ' ' <"$STAGE/sbsign.log")"
}

# Every image of the build, and every .efi file of the disk image, signed
# while the key is there; the disk image takes its signed files afterwards.
results=()
for arch in "${ARCHS[@]}"; do
  mkdir -p "$STAGE/out/$arch"
  while IFS= read -r image; do
    name="$(basename "$image")"
    sign "$image" "$STAGE/out/$arch/$name"
    results+=("$arch/$name")
  done < <(find "$BUILD_DIR/$arch" -maxdepth 1 -type f -iname '*.efi' | sort)
done

cp "$BUILD_DIR/tarvik.img" "$STAGE/out/tarvik.img"
# mtools reach the disk image's FAT volume at its partition, where the
# partition table puts it.
start="$(partx -g -o START -n 1 "$STAGE/out/tarvik.img" 2>/dev/null)" ||
  die "$BUILD_DIR/tarvik.img holds no partition table"
DISK="$STAGE/out/tarvik.img@@$((start * 512))"
mdir -/ -b -i "$DISK" ::/ >"$STAGE/listing" 2>"$STAGE/mtools.log" ||
  die "cannot list $BUILD_DIR/tarvik.img: $(head -1 "$STAGE/mtools.log")"
mapfile -t disk_images < <(grep -i '\.efi$' "$STAGE/listing" || true)
[ ${#disk_images[@]} -gt 0 ] || die "$BUILD_DIR/tarvik.img holds no .efi file"
mkdir -p "$STAGE/disk"
for i in "${!disk_images[@]}"; do
  mcopy -n -m -i "$DISK" "${disk_images[$i]}" "$STAGE/disk/$i.efi" 2>"$STAGE/mtools.log" ||
    die "cannot read ${disk_images[$i]#::} from tarvik.img: $(head -1 "$STAGE/mtools.log")"
  # A file that is one of the build's images gets that image's signed bytes
  # (a second signing would differ in its signing time).
  same=""
  for r in "${results[@]}"; do
    if cmp -s "$STAGE/disk/$i.efi" "$BUILD_DIR/$r"; then
      same="$r"
      break
    fi
  done
  if [ -n "$same" ]; then
    cp "$STAGE/out/$same" "$STAGE/disk/$i.signed.efi"
  else
    sign "$STAGE/disk/$i.efi" "$STAGE/disk/$i.signed.efi"
  fi
done

rm -rf -- "$SECRET"
SECRET=""

for i in "${!disk_images[@]}"; do
  # The signed file keeps the date the image had on the disk.
  touch -r "$STAGE/disk/$i.efi" "$STAGE/disk/$i.signed.efi"
  mcopy -o -m -i "$DISK" "$STAGE/disk/$i.signed.efi" "${disk_images[$i]}" 2>"$STAGE/mtools.log" ||
    die "cannot write ${disk_images[$i]#::} into tarvik.img: $(head -1 "$STAGE/mtools.log")"
done

# verify FILE NAME: sbverify accepts FILE's signature by CERT.
verify() {
  sbverify --cert "$CERT" "$1" >"$STAGE/sbverify.log" 2>&1 ||
    die "sbverify rejects the signed $2: $(tr '\n' ' ' <"$STAGE/sbverify.log")"
}
for r in "${results[@]}"; do
  verify "$STAGE/out/$r" "$r"
done
mdir -/ -b -i "$DISK" ::/ >"$STAGE/listing.signed" 2>"$STAGE/mtools.log" ||
  die "cannot list the signed tarvik.img: $(head -1 "$STAGE/mtools.log")"
cmp -s "$STAGE/listing" "$STAGE/listing.signed" ||
  die "the signed tarvik.img does not list the same files as $BUILD_DIR/tarvik.img"
for i in "${!disk_images[@]}"; do
  mcopy -n -i "$DISK" "${disk_images[$i]}" "$STAGE/disk/$i.check.efi" 2>"$STAGE/mtools.log" ||
    die "cannot read back ${disk_images[$i]#::}: $(head -1 "$STAGE/mtools.log")"
  verify "$STAGE/disk/$i.check.efi" "tarvik.img:${disk_images[$i]#::}"
done
results+=(tarvik.img)

for r in "${results[@]}"; do
  mkdir -p "$(dirname "$OUT/$r")"
  mv -f "$STAGE/out/$r" "$OUT/$r"
done
echo "sign.sh: signed, and verified with $CERT:"
for r in "${results[@]}"; do
  if [ "$r" = tarvik.img ]; then
    echo "  $OUT/$r, in it: ${disk_images[*]#::}"
  else
    echo "  $OUT/$r"
  fi
done
