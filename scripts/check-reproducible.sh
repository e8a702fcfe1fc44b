#!/usr/bin/env bash
# Checks that the firmware build is reproducible: builds every image and the
# disk image (the `images` target) twice, from two copies of this tree at
# different paths, a few seconds apart and in two time zones, and compares
# the sha256 of every .efi and .img the two builds wrote. Each copy is a
# clone of this repository with the working tree's uncommitted changes
# applied, so that both builds date the disk image from the last commit, as
# a user's clone does; the check also reads that date back from the disk,
# and checks that each image signed and unsigned again is the image as built,
# and that both builds wrote the same SHA256SUMS, which sha256sum -c accepts.
# Builds into a temporary folder, removed afterwards (TARVIK_KEEP_REPRO=1
# keeps it for a look at a difference).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/tarvik-repro.XXXXXX")"
if [ "${TARVIK_KEEP_REPRO:-}" = 1 ]; then
  echo "check-reproducible: builds kept in $WORK"
else
  trap 'rm -rf "$WORK"' EXIT
fi
unset SOURCE_DATE_EPOCH
export MTOOLS_SKIP_CHECK=1

git_root() { git -c safe.directory="$ROOT" -C "$ROOT" "$@"; }

# copy DIR: this tree, as committed plus its uncommitted changes.
copy() {
  local dir="$1"
  if git_root rev-parse --git-dir >/dev/null 2>&1; then
    git -c safe.directory='*' clone --quiet --shared "$ROOT" "$dir"
    git_root diff --binary HEAD | git -C "$dir" apply --allow-empty
    git_root ls-files -z --others --exclude-standard | (cd "$ROOT" && tar --null -T - -cf -) | tar -xf - -C "$dir"
  else
    mkdir -p "$dir"
    (cd "$ROOT" && tar --exclude='./build*' -cf - .) | tar -xf - -C "$dir"
  fi
}

# build DIR TZ: the firmware images of the copy in DIR, with the clock in time
# zone TZ (POSIX form, which needs no time zone database).
build() {
  TZ="$2" cmake -S "$1" -B "$1/build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_TESTS=OFF >/dev/null
  TZ="$2" cmake --build "$1/build" --target images >/dev/null
}

# outputs DIR: every image, shell manual and disk image the build in DIR
# wrote, relative to it.
outputs() {
  (cd "$1/build" && find . -path ./CMakeFiles -prune -o \( -name '*.efi' -o -name '*.man' -o -name '*.img' \) -type f \
     -print | sort)
}

copy "$WORK/first"
copy "$WORK/second-copy-elsewhere"
build "$WORK/first" HST10
sleep 2  # FAT keeps times in steps of 2 s: a clock that leaked in would show
build "$WORK/second-copy-elsewhere" LINT-14

status=0
first_list="$(outputs "$WORK/first")"
second_list="$(outputs "$WORK/second-copy-elsewhere")"
for required in ./X64/tarvik.efi ./IA32/tarvik.efi ./X64/tarvik.man ./IA32/tarvik.man ./tarvik.img; do
  if ! grep -qxF "$required" <<<"$first_list"; then
    echo "check-reproducible: the build wrote no $required" >&2
    status=1
  fi
done
if [ "$first_list" != "$second_list" ]; then
  echo "check-reproducible: the two builds wrote different files:" >&2
  diff <(echo "$first_list") <(echo "$second_list") >&2 || true
  status=1
fi
while read -r file; do
  a="$(sha256sum <"$WORK/first/build/$file" | cut -d' ' -f1)"
  b="$(sha256sum <"$WORK/second-copy-elsewhere/build/$file" 2>/dev/null | cut -d' ' -f1)"
  if [ "$a" = "$b" ]; then
    echo "  same      $a  ${file#./}"
  else
    echo "  DIFFERENT $a $b  ${file#./}; first differing bytes (offset, octal values):"
    { cmp -l "$WORK/first/build/$file" "$WORK/second-copy-elsewhere/build/$file" || true; } | head -5 | sed 's/^/    /'
    status=1
  fi
done <<<"$first_list"

# Both builds wrote the same SHA256SUMS, and it holds for the first.
if ! cmp -s "$WORK/first/build/SHA256SUMS" "$WORK/second-copy-elsewhere/build/SHA256SUMS"; then
  echo "check-reproducible: the two builds wrote different SHA256SUMS (or none)" >&2
  status=1
elif ! (cd "$WORK/first/build" && sha256sum -c --strict --quiet SHA256SUMS); then
  echo "check-reproducible: SHA256SUMS does not hold for the images it lists" >&2
  status=1
else
  echo "  same      SHA256SUMS, and sha256sum -c accepts it"
fi

# The disk's files carry the last commit's date (in UTC), not the clock's.
if git_root rev-parse --git-dir >/dev/null 2>&1; then
  epoch="$(git_root log -1 --format=%ct)"
  want="$(date -u -d "@$epoch" '+%Y-%m-%d %-H:%M')"
  start="$(partx -g -o START -n 1 "$WORK/first/build/tarvik.img")"
  listing="$(MTOOLS_TWENTY_FOUR_HOUR_CLOCK=1 mdir -i "$WORK/first/build/tarvik.img@@$((start * 512))" ::/tarvik.efi)"
  dated="$(awk '$1 == "tarvik" && $2 == "efi" { print $4, $5 }' <<<"$listing")"
  if [ "$dated" != "$want" ]; then
    echo "check-reproducible: tarvik.img's tarvik.efi is dated \"$dated\", not $want (the last commit):" >&2
    echo "$listing" >&2
    status=1
  fi
fi

# A signed copy of an image, its signature removed again, is the image as
# built (the build writes the PE checksum that sbattach writes), so a signed
# image can be checked against a build of the same sources. Signed with a
# throwaway key.
if command -v sbsign >/dev/null && command -v sbattach >/dev/null && command -v openssl >/dev/null; then
  openssl req -new -x509 -newkey rsa:2048 -nodes -subj /CN=check-reproducible -days 1 \
          -keyout "$WORK/key.pem" -out "$WORK/cert.pem" >/dev/null 2>&1
  while read -r file; do
    case "$file" in *.efi) ;; *) continue ;; esac
    sbsign --key "$WORK/key.pem" --cert "$WORK/cert.pem" --output "$WORK/signed.efi" \
           "$WORK/first/build/$file" >/dev/null 2>&1
    sbattach --remove "$WORK/signed.efi" >/dev/null
    if cmp -s "$WORK/signed.efi" "$WORK/first/build/$file"; then
      echo "  signed and unsigned again, the same: ${file#./}"
    else
      echo "check-reproducible: ${file#./} signed and unsigned again differs from the image as built" >&2
      status=1
    fi
  done <<<"$first_list"
else
  echo "check-reproducible: sbsign, sbattach or openssl missing; signed copies not checked"
fi

if [ "$status" -eq 0 ]; then
  echo "check-reproducible: $(wc -l <<<"$first_list") files byte-identical in both builds"
fi
exit "$status"
