#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that each program lands in
# bin/ with its manual page in share/man/man1/, and that the installed gorsel
# runs: a dilation of a 3 x 3 ramp, answered through a pipe, must write the
# expected file and end with exit status 0.
# Usage: install_test.sh CMAKE BUILD_DIR PROGRAM...
set -euo pipefail
cmake=$1
build=$2
shift 2

work=$(mktemp -d /tmp/grey-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" > "$work/install.log"

status=0
for program in "$@"; do
    if [[ ! -x $prefix/bin/$program ]]; then
        echo "not installed as an executable: bin/$program"
        status=1
    fi
    if [[ ! -f $prefix/share/man/man1/$program.1 ]]; then
        echo "not installed: share/man/man1/$program.1"
        status=1
    fi
done
[[ $status -eq 0 ]] || exit $status

cd "$work"
printf 'P5\n3 3\n255\n\012\024\036\050\062\074\106\120\132' > in.pgm  # 10 20 ... 90, row by row
{
    printf 'P5 \n# dilation\n# initial image:   in.pgm\n# struct. element: square\n# size:            3 * 3\n3 3 \n255\n'
    printf '\062\074\074\120\132\132\120\132\132'  # the maximum over each clipped 3 x 3 square
} > expected.pgm

set +e
printf 'in.pgm\n0\n1\nout.pgm\n' | "$prefix/bin/gorsel" > dialogue.txt
exit_status=$?
set -e
if [[ $exit_status -ne 0 ]]; then
    echo "the installed gorsel ended with exit status $exit_status; it said:"
    cat dialogue.txt
    exit 1
fi
if ! cmp expected.pgm out.pgm; then
    echo "the installed gorsel wrote a different out.pgm:"
    od -c out.pgm
    exit 1
fi
