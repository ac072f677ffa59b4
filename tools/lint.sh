#!/usr/bin/env bash
# The checks that need no build: every tracked C/C++ file as clang-format (.clang-format) would
# write it, and every tracked shell script clean under shellcheck (the .sh files and those
# without extension that start with a shell's #! line). test.sh runs this first.
#   tools/lint.sh            check; clang-format -i FILE fixes a file it names
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -d '' sources < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hpp')
scripts=()
while IFS= read -r -d '' f; do
    case ${f##*/} in
        *.sh) scripts+=("$f") ;;
        *.*) ;;
        *) if head -n1 -- "$f" | grep -qE '^#!.*[/ ](ba|da)?sh([[:space:]]|$)'; then scripts+=("$f"); fi ;;
    esac
done < <(git ls-files -z)

rc=0
echo "clang-format: ${#sources[@]} files"
clang-format --dry-run -Werror -- "${sources[@]}" || rc=1
echo "shellcheck: ${scripts[*]}"
# -x follows what the scripts source, as paths from the top folder.
shellcheck -x -- "${scripts[@]}" || rc=1
if [ "$rc" -ne 0 ]; then
    echo "lint: FAILED (see above)"
    exit 1
fi
echo "lint: clean"
