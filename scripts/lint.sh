#!/usr/bin/env bash
# Runs shellcheck on every shell script (the packaging's scripts and
# completion among them) and flake8 (settings in .flake8) on every
# Python file of the project: the harness, the checkers, the scripts.
# Exits non-zero when either finds anything.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

shell=()
python=()
while IFS= read -r -d '' file; do
  case "$file" in
    *.sh | .ci/run | packaging/grub/* | packaging/debian/post* | packaging/*.bash-completion) shell+=("$file") ;;
    *.py) python+=("$file") ;;
  esac
done < <(git ls-files -z -- '*.sh' '*.py' .ci/run packaging/grub packaging/debian 'packaging/*.bash-completion')

status=0
echo "lint: shellcheck on ${#shell[@]} scripts"
shellcheck "${shell[@]}" || status=1
echo "lint: flake8 on ${#python[@]} Python files"
flake8 "${python[@]}" || status=1
exit $status
