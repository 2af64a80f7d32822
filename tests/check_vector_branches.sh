#!/usr/bin/env bash
# Fails on a preprocessor branch of the programs' sources for one kind of
# processor (SSE, AVX, x86, NEON, AArch64) that GREY_PORTABLE_VECTORS_ONLY
# does not switch off. The portable build (preset portable) relies on that
# switch to run the portable forms, which every other processor takes,
# through the same tests; a branch that ignores it would keep its vector form
# there, and its portable form would go untested again.
# Usage: check_vector_branches.sh SOURCE_DIRECTORY
set -euo pipefail
cd "$1"

# The tests, benchmarks and fuzz targets are not what the programs run, and
# a build directory's CMakeFiles hold CMake's own probes.
branches=$(find . \( -path ./build -o -path ./.git -o -path ./tests -o -path ./bench -o -path ./fuzz -o -name CMakeFiles \) \
    -prune -o \
    \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0 |
    xargs -0 grep -n -E '^\s*#\s*(if|ifdef|ifndef|elif)\b.*(__SSE|__AVX|__x86_64__|__amd64__|__i386__|__ARM_NEON|__aarch64__)' |
    grep -v 'GREY_PORTABLE_VECTORS_ONLY' || true)
if [[ -n $branches ]]; then
    echo "these branches for one kind of processor stay on in the portable build;"
    echo "add && !defined(GREY_PORTABLE_VECTORS_ONLY) to each condition:"
    echo "$branches"
    exit 1
fi
