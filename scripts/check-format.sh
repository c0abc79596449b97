#!/usr/bin/env bash
# Formats every C++ file git tracks, then fails if that changed anything.
# In a working tree with uncommitted changes it only reports (dry run), so it
# never mixes its edits with yours.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '/node_modules/' || true)
[ "${#files[@]}" -gt 0 ] || exit 0
if [ -z "$(git status --porcelain --untracked-files=no)" ]; then
  clang-format -i "${files[@]}"
  if ! git diff --exit-code --stat; then
    echo "check-format: files above are not clang-formatted" >&2
    git checkout -- "${files[@]}"
    exit 1
  fi
else
  clang-format --dry-run --Werror "${files[@]}"
fi
echo "check-format: ok (${#files[@]} files)"
