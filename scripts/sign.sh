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
# All or nothing: build/signed is a symbolic link to a folder of
# build/signed-trees/. The new signed tree is made in a new folder there,
# signed and verified whole, and only then put in place, in one step: a new
# link renamed over build/signed. Any failure or signal before that step
# leaves build/signed wholly as it was and says so; after it the earlier
# tree is removed. A folder left by a run that was killed outright is
# removed by the next run. A build/signed that is no such link, nor a
# folder of what sign.sh writes, is an error.
#
# A KEY protected by a passphrase takes it from TARVIK_KEY_PASSPHRASE, or asks
# for it on the terminal. The passphrase goes on no command line and into no
# log. The decrypted key is never in a file: it stays in this shell's memory
# and reaches openssl and sbsign through a pipe (sbsign opens its --key once
# and reads it whole, so /dev/fd/N of a process substitution serves).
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

# Before the new tree is in place, build/signed is as it was: the message
# says so once the new tree was begun.
die() {
  echo "sign.sh: $*" >&2
  if [ -n "${NEW:-}" ]; then echo "sign.sh: $OUT is as it was" >&2; fi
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
for tool in sbsign sbverify openssl mcopy mdir partx flock; do
  command -v "$tool" >/dev/null ||
    die "$tool not found (scripts/install-deps.sh installs sbsigntool, openssl, mtools and util-linux)"
done
for f in "${ARCHS[@]/%//tarvik.efi}" tarvik.img; do
  [ -s "$BUILD_DIR/$f" ] || die "$BUILD_DIR/$f is not built (run scripts/build.sh first)"
done

TTY_STATE=""
NEW=""      # the new tree, until it is in place
WORK=""     # logs and the disk image's pieces, inside the new tree
EARLIER=""  # the tree build/signed named before, moved under TREES if it was a plain folder
MOVED_PLAIN=""
PRIVATE_KEY_PEM=""
cleanup() {
  PRIVATE_KEY_PEM=""
  if [ -n "$TTY_STATE" ]; then stty "$TTY_STATE" <&4 2>/dev/null || true; fi
  # A plain build/signed moved aside for the link goes back.
  if [ -n "$MOVED_PLAIN" ] && [ ! -e "$OUT" ] && [ ! -L "$OUT" ]; then mv -T "$MOVED_PLAIN" "$OUT" || true; fi
  if [ -n "$NEW" ]; then rm -rf -- "$NEW" "$NEW.link"; fi
}
trap cleanup EXIT
interrupted() {
  if [ -n "$NEW" ]; then
    echo "sign.sh: interrupted ($1); $OUT is as it was" >&2
  else
    echo "sign.sh: interrupted ($1) once the new tree was in place as $OUT" >&2
  fi
  exit "$2"
}
trap 'interrupted SIGHUP 129' HUP
trap 'interrupted SIGINT 130' INT
trap 'interrupted SIGTERM 143' TERM

TREES="$BUILD_DIR/signed-trees"

# well_shaped DIR: DIR holds what sign.sh writes and nothing else: X64/ and
# IA32/ with .efi files, and tarvik.img; plain files and folders, no links.
well_shaped() {
  local path
  [ -d "$1" ] && [ ! -L "$1" ] || return 1
  while IFS= read -r -d '' path; do
    case "$path" in
      ./X64 | ./IA32) [ -d "$1/$path" ] && [ ! -L "$1/$path" ] || return 1 ;;
      ./X64/*/* | ./IA32/*/*) return 1 ;;
      ./X64/*.efi | ./IA32/*.efi | ./tarvik.img) [ -f "$1/$path" ] && [ ! -L "$1/$path" ] || return 1 ;;
      *) return 1 ;;
    esac
  done < <(cd "$1" && find . -mindepth 1 -print0)
  [ -f "$1/tarvik.img" ]
}

# One run at a time, from the look at build/signed to its switch; each
# removes the trees that are not in place.
mkdir -p "$TREES"
exec 9>"$TREES/lock"
flock -n 9 || die "another sign.sh is signing $BUILD_DIR (it holds $TREES/lock)"

misshaped() {
  die "$OUT is not what sign.sh writes ($1): move it away, then sign again"
}
if [ -L "$OUT" ]; then
  target="$(readlink "$OUT")"
  case "$target" in
    signed-trees/*/*) misshaped "a link to $target" ;;
    signed-trees/?*) EARLIER="${target#signed-trees/}" ;;
    *) misshaped "a link to $target" ;;
  esac
  well_shaped "$TREES/$EARLIER" || misshaped "$TREES/$EARLIER holds other files, or is missing"
elif [ -d "$OUT" ]; then
  well_shaped "$OUT" || misshaped "a folder holding other files"
elif [ -e "$OUT" ]; then
  misshaped "not a folder"
fi

for left in "$TREES"/* "$TREES"/.[!.]*; do
  case "$(basename "$left")" in
    lock | "$EARLIER" | '*' | '.[!.]*') ;;
    *) rm -rf -- "$left" ;;
  esac
done

NEW="$(mktemp -d "$TREES/tree.XXXXXX")"
chmod 755 "$NEW"
WORK="$NEW/.work"
mkdir "$WORK"

if ! openssl x509 -in "$CERT" -noout -pubkey >"$WORK/cert.pub" 2>"$WORK/openssl.log"; then
  die "$CERT is not a PEM X.509 certificate: $(head -1 "$WORK/openssl.log")"
fi

# A key that reads with an empty passphrase needs none.
needs_passphrase=0
if ! openssl pkey -in "$KEY" -passin pass: -noout 2>"$WORK/openssl.log"; then
  grep -q ENCRYPTED "$KEY" || die "$KEY is not a PEM private key: $(head -1 "$WORK/openssl.log")"
  needs_passphrase=1
fi

# decrypt OPENSSL-PASSIN-ARGS...: the key, without passphrase, into PRIVATE_KEY_PEM.
decrypt() {
  PRIVATE_KEY_PEM="$(openssl pkey -in "$KEY" "$@" 2>"$WORK/openssl.log")" && [ -n "$PRIVATE_KEY_PEM" ]
}
# The decrypted key on a pipe, for the --key or -in of one command; printf is
# the shell's own, so the key is in no argument list.
private_key() {
  printf '%s\n' "$PRIVATE_KEY_PEM"
}
if [ "$needs_passphrase" -eq 0 ]; then
  decrypt -passin pass: || die "cannot read $KEY: $(head -1 "$WORK/openssl.log")"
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

openssl pkey -in <(private_key) -pubout >"$WORK/key.pub" 2>"$WORK/openssl.log" ||
  die "cannot read $KEY: $(head -1 "$WORK/openssl.log")"
cmp -s "$WORK/key.pub" "$WORK/cert.pub" ||
  die "$KEY does not belong to $CERT (their public keys differ)"

# sign IN OUT
sign() {
  sbsign --key <(private_key) --cert "$CERT" --output "$2" "$1" >"$WORK/sbsign.log" 2>&1 ||
    die "sbsign failed on $1: $(tr '\n' ' ' <"$WORK/sbsign.log")"
}

# verify FILE NAME: sbverify accepts FILE's signature by CERT.
verify() {
  sbverify --cert "$CERT" "$1" >"$WORK/sbverify.log" 2>&1 ||
    die "sbverify rejects the signed $2: $(tr '\n' ' ' <"$WORK/sbverify.log")"
}

# Every image of the build, signed into the new tree.
results=()
for arch in "${ARCHS[@]}"; do
  mkdir -p "$NEW/$arch"
  while IFS= read -r image; do
    name="$(basename "$image")"
    sign "$image" "$NEW/$arch/$name"
    results+=("$arch/$name")
  done < <(find "$BUILD_DIR/$arch" -maxdepth 1 -type f -iname '*.efi' | sort)
done

# sign_disk_image IN OUT: a copy of the disk image IN at OUT with every .efi
# file in it signed, at its path and with its date; a file that is one of the
# build's images takes that image's signed bytes from the new tree (a second
# signing would differ in its signing time). Then every file is read back
# and verified, and the listing must be IN's. Sets disk_images.
sign_disk_image() {
  local in="$1" out="$2" volume i r same start
  cp "$in" "$out"
  # mtools reach the disk image's FAT volume at its partition, where the
  # partition table puts it.
  start="$(partx -g -o START -n 1 "$out" 2>/dev/null)" || die "$in holds no partition table"
  volume="$out@@$((start * 512))"
  mdir -/ -b -i "$volume" ::/ >"$WORK/listing" 2>"$WORK/mtools.log" ||
    die "cannot list $in: $(head -1 "$WORK/mtools.log")"
  mapfile -t disk_images < <(grep -i '\.efi$' "$WORK/listing" || true)
  [ ${#disk_images[@]} -gt 0 ] || die "$in holds no .efi file"
  mkdir -p "$WORK/disk"
  for i in "${!disk_images[@]}"; do
    mcopy -n -m -i "$volume" "${disk_images[$i]}" "$WORK/disk/$i.efi" 2>"$WORK/mtools.log" ||
      die "cannot read ${disk_images[$i]#::} from tarvik.img: $(head -1 "$WORK/mtools.log")"
    same=""
    for r in "${results[@]}"; do
      if cmp -s "$WORK/disk/$i.efi" "$BUILD_DIR/$r"; then
        same="$r"
        break
      fi
    done
    if [ -n "$same" ]; then
      cp "$NEW/$same" "$WORK/disk/$i.signed.efi"
    else
      sign "$WORK/disk/$i.efi" "$WORK/disk/$i.signed.efi"
    fi
    touch -r "$WORK/disk/$i.efi" "$WORK/disk/$i.signed.efi"
    mcopy -o -m -i "$volume" "$WORK/disk/$i.signed.efi" "${disk_images[$i]}" 2>"$WORK/mtools.log" ||
      die "cannot write ${disk_images[$i]#::} into tarvik.img: $(head -1 "$WORK/mtools.log")"
  done
  mdir -/ -b -i "$volume" ::/ >"$WORK/listing.signed" 2>"$WORK/mtools.log" ||
    die "cannot list the signed tarvik.img: $(head -1 "$WORK/mtools.log")"
  cmp -s "$WORK/listing" "$WORK/listing.signed" ||
    die "the signed tarvik.img does not list the same files as $in"
  for i in "${!disk_images[@]}"; do
    mcopy -n -i "$volume" "${disk_images[$i]}" "$WORK/disk/$i.check.efi" 2>"$WORK/mtools.log" ||
      die "cannot read back ${disk_images[$i]#::}: $(head -1 "$WORK/mtools.log")"
    verify "$WORK/disk/$i.check.efi" "tarvik.img:${disk_images[$i]#::}"
  done
}
sign_disk_image "$BUILD_DIR/tarvik.img" "$NEW/tarvik.img"
PRIVATE_KEY_PEM=""

for r in "${results[@]}"; do
  verify "$NEW/$r" "$r"
done
results+=(tarvik.img)
rm -rf -- "$WORK"
well_shaped "$NEW" || die "the new tree $NEW is not what sign.sh writes"

# The one step: a link to the new tree renamed over build/signed. A plain
# build/signed (of an older sign.sh) is moved under the trees first, and
# moved back should the rename not happen.
ln -s "signed-trees/$(basename "$NEW")" "$NEW.link"
if [ -d "$OUT" ] && [ ! -L "$OUT" ]; then
  EARLIER="plain.$(basename "$NEW")"
  mv -T "$OUT" "$TREES/$EARLIER"
  MOVED_PLAIN="$TREES/$EARLIER"
fi
mv -T "$NEW.link" "$OUT" || die "cannot put the new tree in place as $OUT"
NEW=""
MOVED_PLAIN=""
if [ -n "$EARLIER" ]; then
  rm -rf -- "${TREES:?}/$EARLIER" 2>/dev/null ||
    echo "sign.sh: the earlier tree $TREES/$EARLIER could not be removed (the next run tries again)" >&2
fi

echo "sign.sh: signed, and verified with $CERT:"
for r in "${results[@]}"; do
  if [ "$r" = tarvik.img ]; then
    echo "  $OUT/$r, in it: ${disk_images[*]#::}"
  else
    echo "  $OUT/$r"
  fi
done
