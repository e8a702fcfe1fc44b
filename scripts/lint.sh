#!/usr/bin/env bash
# Runs the project's style and static checks, each over every file of its
# kind, and exits non-zero when any of them finds anything:
#   - shellcheck on every shell script (the packaging's maintainer scripts,
#     GRUB script and completion among them)
#   - flake8 on every Python file (settings in .flake8)
#   - clang-format on every C and C++ file, --dry-run --Werror (the style
#     in .clang-format)
#   - clang-tidy on the C++ sources of the host build (the checks, and why,
#     in .clang-tidy), over its compile_commands.json; the build folder is
#     $TARVIK_BUILD_DIR or build/, configured first if it has none
# The files are the ones git tracks, or in a tree without git (an unpacked
# release) every file of those kinds outside the build folders.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TARVIK_BUILD_DIR:-$ROOT/build}"
cd "$ROOT"

list_files() {
  if git -C "$ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- '*.sh' '*.py' '*.cpp' '*.h' '*.c' .ci/run packaging/grub packaging/debian \
      'packaging/*.bash-completion'
  else
    find . \( -path './build*' -o -path './.git' -o -path './third_party' \) -prune -o \
      -type f \( -name '*.sh' -o -name '*.py' -o -name '*.cpp' -o -name '*.h' -o -name '*.c' \
      -o -path './.ci/run' -o -path './packaging/grub/*' -o -path './packaging/debian/post*' \
      -o -path './packaging/*.bash-completion' \) -print0 | sed -z 's|^\./||'
  fi
}

shell=()
python=()
cxx=()
while IFS= read -r -d '' file; do
  case "$file" in
    *.sh | .ci/run | packaging/grub/* | packaging/debian/post* | packaging/*.bash-completion) shell+=("$file") ;;
    *.py) python+=("$file") ;;
    *.cpp | *.h | *.c) cxx+=("$file") ;;
  esac
done < <(list_files)

status=0
echo "lint: shellcheck on ${#shell[@]} scripts"
shellcheck "${shell[@]}" || status=1
echo "lint: flake8 on ${#python[@]} Python files"
flake8 "${python[@]}" || status=1
echo "lint: clang-format on ${#cxx[@]} C++ files"
clang-format --dry-run --Werror "${cxx[@]}" || status=1

if [ ! -f "$BUILD_DIR/compile_commands.json" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
fi
# The generated tables the catalogue includes.
cmake --build "$BUILD_DIR" --target further_leaf_tables >/dev/null
echo "lint: clang-tidy on the host build's sources"
tidy_log="$(mktemp)"
trap 'rm -f "$tidy_log"' EXIT
if ! run-clang-tidy -p "$BUILD_DIR" -quiet -j "$(nproc)" \
    "^$ROOT/(AppPkg|Host|Platform|cmake|tests/support)/" >"$tidy_log" 2>&1; then
  grep -E 'warning:|error:' "$tidy_log" || cat "$tidy_log"
  status=1
fi
exit $status
