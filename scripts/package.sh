#!/usr/bin/env bash
# Builds the Debian package build/tarvik_<version>_amd64.deb from the build
# in build/ (or $TARVIK_BUILD_DIR), building first what is missing; the
# package goes to $TARVIK_PACKAGE_DIR when set. The version is CMake's
# project version (CMakeLists.txt), the only place it is written.
#
#   /usr/bin/tarvik                          the Linux tool (statically linked)
#   /boot/tarvik-x64.efi, tarvik-ia32.efi    the images the GRUB entries start
#   /boot/tarvik-x64.man, tarvik-ia32.man    their manuals for the UEFI shell's help
#   /usr/lib/tarvik/{X64,IA32}/tarvik-stick.efi, /usr/lib/tarvik/tarvik.img
#   /etc/grub.d/20_tarvik                    the GRUB menu entries (a conffile)
#   /usr/share/man/man1/tarvik.1.gz, /usr/share/bash-completion/completions/tarvik
#   /usr/share/doc/tarvik/                   copyright, changelog, docs, JSON Schema,
#                                            examples/nginx-tarvik-reports.conf
#
# Every file is dated by the build's point in time (SOURCE_DATE_EPOCH, else
# the last commit's date), so the package of a commit is the same bytes on
# every build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TARVIK_BUILD_DIR:-$ROOT/build}"
OUT_DIR="${TARVIK_PACKAGE_DIR:-$BUILD_DIR}"
PACKAGING="$ROOT/packaging"

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  TARVIK_BUILD_DIR="$BUILD_DIR" "$ROOT/scripts/build.sh"
else
  cmake --build "$BUILD_DIR" --target tarvik images
fi

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")"
if [ -z "$version" ]; then
  echo "package: no project version in $BUILD_DIR/CMakeCache.txt" >&2
  exit 1
fi
if grep -q '^TARVIK_SANITIZE:BOOL=ON' "$BUILD_DIR/CMakeCache.txt"; then
  echo "package: $BUILD_DIR is a sanitizer build; the package takes the statically linked tool" >&2
  exit 1
fi
epoch="$(cat "$BUILD_DIR/source-date-epoch")"
export SOURCE_DATE_EPOCH="$epoch"

stage="$BUILD_DIR/package"
root="$stage/root"
rm -rf "$stage"
mkdir -p "$root"

put() {  # put MODE SOURCE TARGET: one file into the package tree
  install -D -m "$1" "$2" "$root/$3"
}

# The tool, without its debugging sections (the package ships no -dbgsym).
put 0755 "$BUILD_DIR/host/tarvik" usr/bin/tarvik
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/bin/tarvik"

put 0644 "$BUILD_DIR/X64/tarvik.efi" boot/tarvik-x64.efi
put 0644 "$BUILD_DIR/IA32/tarvik.efi" boot/tarvik-ia32.efi
put 0644 "$BUILD_DIR/X64/tarvik.man" boot/tarvik-x64.man
put 0644 "$BUILD_DIR/IA32/tarvik.man" boot/tarvik-ia32.man
put 0644 "$BUILD_DIR/X64/tarvik-stick.efi" usr/lib/tarvik/X64/tarvik-stick.efi
put 0644 "$BUILD_DIR/IA32/tarvik-stick.efi" usr/lib/tarvik/IA32/tarvik-stick.efi
put 0644 "$BUILD_DIR/tarvik.img" usr/lib/tarvik/tarvik.img
put 0755 "$PACKAGING/grub/20_tarvik" etc/grub.d/20_tarvik
put 0644 "$PACKAGING/tarvik.bash-completion" usr/share/bash-completion/completions/tarvik
put 0644 "$PACKAGING/debian/lintian-overrides" usr/share/lintian/overrides/tarvik

python3 "$ROOT/scripts/generate_man_page.py" "$PACKAGING/tarvik.1.in" "$BUILD_DIR/host/tarvik" \
  "$BUILD_DIR/source-date-epoch" "$stage/tarvik.1"
mkdir -p "$root/usr/share/man/man1"
gzip -9n < "$stage/tarvik.1" > "$root/usr/share/man/man1/tarvik.1.gz"
chmod 0644 "$root/usr/share/man/man1/tarvik.1.gz"

doc=usr/share/doc/tarvik
put 0644 "$PACKAGING/debian/copyright" "$doc/copyright"
for file in "$ROOT"/docs/*.md "$ROOT"/docs/*.json; do
  if [ -f "$file" ]; then
    put 0644 "$file" "$doc/$(basename "$file")"
  fi
done
put 0644 "$ROOT/README.md" "$doc/README.md"
# The collector of -u's reports (fleet.md): nginx's server block.
put 0644 "$PACKAGING/nginx/tarvik-reports.conf" "$doc/examples/nginx-tarvik-reports.conf"
# A native package's changelog: one entry for the version built.
changelog_date="$(date -u -R -d "@$epoch")"
maintainer="$(sed -n 's/^Maintainer: //p' "$PACKAGING/debian/control.in")"
printf 'tarvik (%s) unstable; urgency=medium\n\n  * tarvik %s: the Linux tool, the UEFI images and the GRUB menu entries.\n\n -- %s  %s\n' \
  "$version" "$version" "$maintainer" "$changelog_date" | gzip -9n > "$root/$doc/changelog.gz"
chmod 0644 "$root/$doc/changelog.gz"

mkdir -p "$root/DEBIAN"
install -m 0755 "$PACKAGING/debian/postinst" "$PACKAGING/debian/postrm" "$root/DEBIAN/"
install -m 0644 "$PACKAGING/debian/conffiles" "$root/DEBIAN/"
(cd "$root" && find . -path ./DEBIAN -prune -o -type f ! -path './etc/*' -printf '%P\0' | sort -z |
   xargs -0 md5sum) > "$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"
installed_size="$(du -sk --exclude=DEBIAN "$root" | cut -f1)"
sed -e "s/@VERSION@/$version/" -e "s/@INSTALLED_SIZE@/$installed_size/" \
  "$PACKAGING/debian/control.in" > "$root/DEBIAN/control"
chmod 0644 "$root/DEBIAN/control"

find "$root" -type d -exec chmod 0755 {} +
find "$root" -exec touch -h -d "@$epoch" {} +
deb="$OUT_DIR/tarvik_${version}_amd64.deb"
mkdir -p "$OUT_DIR"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "package: $deb"
