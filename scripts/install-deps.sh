#!/usr/bin/env bash
# Installs the Debian packages that building and testing tarvik needs.
# Does nothing (and needs no network) when all of them are already installed.
#   scripts/install-deps.sh --sizes   how many packages, MB to download and
#                                     installed that is on a fresh root
set -euo pipefail

PACKAGES=(
  # build: clang and lld-link for the images and the host build
  clang lld llvm cmake ninja-build g++ binutils file git
  # host tests, benchmarks, sanitizers and libFuzzer
  googletest libgtest-dev libbenchmark-dev libclang-rt-14-dev
  # scripts/bench.sh: side-by-side timings, and the peak memory of the
  # largest inputs (GNU time)
  hyperfine time
  # firmware runs: QEMU, OVMF for X64 and IA32, FAT images
  qemu-system-x86 ovmf ovmf-ia32 mtools dosfstools
  # the QEMU harness, and the Linux cpuid tool for a second opinion
  python3 cpuid
  # Secure Boot signing (scripts/sign.sh) and its tests
  sbsigntool openssl
  # scripts/lint.sh: the scripts, the Python harness and the C++ style
  shellcheck flake8 clang-format clang-tidy
  # U-Boot as a second UEFI firmware, and the partitioned stick image
  u-boot-qemu fdisk
  # GRUB images that chainload tarvik (the package's menu entry, tested on OVMF)
  grub-efi-amd64-bin grub-efi-ia32-bin grub-common
  # ... and the ext4 /boot that those tests chainload the images from
  e2fsprogs
  # the Debian package: building, linting, the man page and the completion
  dpkg-dev fakeroot lintian man-db groff-base bash-completion
  # the JSON schema's tests and the fleet example
  python3-jsonschema sqlite3
  # the tool's tests read its --json output with jq, as users query it
  jq
  # tarvik --hwloc's exports drawn by the real lstopo in the tests
  hwloc-nox
  # the collector of -u's reports: nginx with the WebDAV module (its own
  # service is kept from starting, below)
  nginx-light
)

# --sizes: what these packages come to on a fresh root (docs/building.md).
if [ "${1:-}" = --sizes ]; then
  exec python3 "$(dirname "${BASH_SOURCE[0]}")/dependency_sizes.py" "${PACKAGES[@]}"
fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages are installed"
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: missing packages (${missing[*]}) and not root; no sudo to install them" >&2
    exit 1
  fi
  SUDO=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
# Debian's nginx starts its service on install, and its default site listens
# on every address. The tests run nginx of their own on 127.0.0.1 only, so a
# policy-rc.d refuses every service start during the install (exit 101:
# "action forbidden"); one that was there already is kept.
POLICY=/usr/sbin/policy-rc.d
made_policy=
if [ ! -e "$POLICY" ]; then
  printf '#!/bin/sh\n# scripts/install-deps.sh: no service starts while it installs\nexit 101\n' |
    "${SUDO[@]}" tee "$POLICY" >/dev/null
  "${SUDO[@]}" chmod 755 "$POLICY"
  made_policy=1
fi
status=0
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" \
  </dev/null || status=$?
if [ -n "$made_policy" ]; then
  "${SUDO[@]}" rm -f "$POLICY"
fi
# ... nor starts at the next boot.
if [[ " ${missing[*]} " == *" nginx-light "* ]]; then
  if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
    "${SUDO[@]}" systemctl disable --now nginx.service >/dev/null 2>&1 || true
  else
    # A policy-rc.d that was there already may have let it start.
    if command -v service >/dev/null; then
      "${SUDO[@]}" service nginx stop >/dev/null 2>&1 || true
    fi
    if command -v update-rc.d >/dev/null; then
      "${SUDO[@]}" update-rc.d nginx disable >/dev/null 2>&1 || true
    fi
  fi
fi
exit $status
