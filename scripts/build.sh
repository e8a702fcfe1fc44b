#!/usr/bin/env bash
# Configures and builds everything into build/ (or $TARVIK_BUILD_DIR):
#   build/X64/tarvik.efi   UEFI application, PE32+ x86-64
#   build/IA32/tarvik.efi  UEFI application, PE32 i386
#   build/tarvik.img       bootable FAT disk image holding both
#   build/host/tarvik      the Linux tool
#   the host tests
# The build itself checks both images' PE type and relocations and fails if
# either is wrong. Extra arguments go to the CMake configure step.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TARVIK_BUILD_DIR:-$ROOT/build}"

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$BUILD_DIR"

status=0
for out in X64/tarvik.efi IA32/tarvik.efi tarvik.img; do
  if [ ! -s "$BUILD_DIR/$out" ]; then
    echo "build: $BUILD_DIR/$out was not built" >&2
    status=1
  fi
done
if [ ! -x "$BUILD_DIR/host/tarvik" ]; then
  echo "build: $BUILD_DIR/host/tarvik was not built" >&2
  status=1
fi
exit $status
