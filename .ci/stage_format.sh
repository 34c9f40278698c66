#!/usr/bin/env bash
# CI stage: every C and C++ file of the tree is formatted as .clang-format
# says (clang-format --dry-run -Werror; nothing is rewritten).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

list_sources() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp'
    else
        find . -path './build*' -prune -o -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' \
            -o -name '*.h' -o -name '*.hpp' \) -print | sed 's|^\./||' | sort
    fi
}
mapfile -t files < <(list_sources)
if [ ${#files[@]} -eq 0 ]; then
    echo "stage_format: no C or C++ files found" >&2
    exit 1
fi
clang-format --version
clang-format --dry-run -Werror "${files[@]}"
echo "stage_format: ${#files[@]} files formatted"
