#!/usr/bin/env bash
# Fails, naming each file, when a C++ file under version control differs from what
# clang-format makes of it with the project's .clang-format. Run from anywhere.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
command -v clang-format >/dev/null || { echo "check_format: clang-format is not installed" >&2; exit 2; }

differ=()
while IFS= read -r -d '' f; do
  clang-format --style=file "$f" | cmp -s - "$f" || differ+=("$f")
done < <(git ls-files -z -- '*.cpp' '*.h')

if [ "${#differ[@]}" -gt 0 ]; then
  echo "These files differ from the project's .clang-format (fix with: clang-format -i FILE):" >&2
  printf '  %s\n' "${differ[@]}" >&2
  exit 1
fi
echo "check_format: every C++ file matches .clang-format"
