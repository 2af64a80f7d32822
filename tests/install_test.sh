#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that each program lands in
# bin/ with its manual page in share/man/man1/, and that the installed
# programs run: answered through a pipe, each must write the expected file and
# end with exit status 0.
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

# Runs an installed program on the answers given and compares what it wrote
# with expected.pgm.
run_installed() {
    local program=$1 answers=$2 exit_status
    rm -f out.pgm
    set +e
    printf '%b' "$answers" | "$prefix/bin/$program" > dialogue.txt
    exit_status=$?
    set -e
    if [[ $exit_status -ne 0 ]]; then
        echo "the installed $program ended with exit status $exit_status; it said:"
        cat dialogue.txt
        exit 1
    fi
    if ! cmp expected.pgm out.pgm; then
        echo "the installed $program wrote a different out.pgm:"
        od -c out.pgm
        exit 1
    fi
}

# gorsel: dilation with m = 1 of a 3 x 3 ramp.
printf 'P5\n3 3\n255\n\012\024\036\050\062\074\106\120\132' > ramp.pgm  # 10 20 ... 90, row by row
{
    printf 'P5 \n# dilation\n# initial image:   ramp.pgm\n# struct. element: square\n# size:            3 * 3\n3 3 \n255\n'
    printf '\062\074\074\120\132\132\120\132\132'  # the maximum over each clipped 3 x 3 square
} > expected.pgm
run_installed gorsel 'ramp.pgm\n0\n1\nout.pgm\n'

# tavin: histogram equalization of 0, 0, 100, 200.
printf 'P5\n2 2\n255\n\000\000\144\310' > square.pgm
{
    printf 'P5 \n# input image:  square.pgm\n# histogram equalization\n2 2 \n255\n'
    printf '\177\177\277\377'  # 127 127 191 255: half, three quarters and all of the pixels
} > expected.pgm
run_installed tavin 'square.pgm\n2\nout.pgm\n'
