#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks that each program lands in
# bin/ with its manual page in share/man/man1/, and the page both share in
# share/man/man5/, each compressed with gzip -9n, its completion for bash in
# share/bash-completion/completions/, and
# that the installed programs run: answered through a pipe, each must write
# the expected file and end with exit status 0. Then makes the Debian package
# and checks that it holds the same files under /usr, with the licence, the
# programs stripped, a long description and the package's version in the
# pages' title lines, and that lintian (where installed) finds no error; in
# CI (CI=true) as root it also installs the package, runs both programs from
# PATH and removes it.
# Usage: install_test.sh CMAKE CPACK BUILD_DIR PROGRAM...
set -euo pipefail
cmake=$1
cpack=$2
build=$3
shift 3
package_name=greyvalue-tools
# The manual pages below share/man/: one for each program, and the one of
# the files, exit statuses and messages they share.
pages=()
for program in "$@"; do pages+=("man1/$program.1"); done
pages+=(man5/grey-pgm.5)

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
    # bash-completion loads a command's completion from the file of its name.
    if ! bash -c 'source "$1" && complete -p "$2"' - "$prefix/share/bash-completion/completions/$program" "$program" > /dev/null 2>&1; then
        echo "share/bash-completion/completions/$program does not complete $program"
        status=1
    fi
done
for name in "${pages[@]}"; do
    page=$prefix/share/man/$name.gz
    if [[ ! -f $page ]]; then
        echo "not installed: share/man/$name.gz"
        status=1
    # gzip -n leaves out the name and the time: no FNAME flag (byte 3), a zero MTIME (bytes 4 to 7).
    elif [[ $(od -An -tx1 -j3 -N5 "$page" | tr -d ' ') != 0000000000 ]] || ! gzip -t "$page"; then
        echo "share/man/$name.gz is not compressed with gzip -9n: $(od -An -tx1 -N10 "$page")"
        status=1
    fi
done
[[ $status -eq 0 ]] || exit $status

cd "$work"

# Runs an installed program (a path, or a name looked up in PATH) on the
# answers given and compares what it wrote with expected.pgm.
run_installed() {
    local program=$1 answers=$2 exit_status
    rm -f out.pgm
    set +e
    # A run that talks without end must neither fill the disk nor hang the
    # suite: its transcript is cut at 1 MiB and its time at a minute.
    printf '%b' "$answers" | (ulimit -f 1024; exec timeout 60 "$program") > dialogue.txt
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

# Both programs on a small image each; $1 is where they are ("" for PATH).
run_both() {
    local bin=$1
    # gorsel: dilation with m = 1 of a 3 x 3 ramp.
    printf 'P5\n3 3\n255\n\012\024\036\050\062\074\106\120\132' > ramp.pgm  # 10 20 ... 90, row by row
    {
        printf 'P5 \n# dilation\n# initial image:   ramp.pgm\n# struct. element: square\n# size:            3 * 3\n3 3 \n255\n'
        printf '\062\074\074\120\132\132\120\132\132'  # the maximum over each clipped 3 x 3 square
    } > expected.pgm
    run_installed "${bin}gorsel" 'ramp.pgm\n0\n1\nout.pgm\n'

    # tavin: histogram equalization of 0, 0, 100, 200.
    printf 'P5\n2 2\n255\n\000\000\144\310' > square.pgm
    {
        printf 'P5 \n# input image:  square.pgm\n# histogram equalization\n2 2 \n255\n'
        printf '\177\177\277\377'  # 127 127 191 255: half, three quarters and all of the pixels
    } > expected.pgm
    run_installed "${bin}tavin" 'square.pgm\n2\nout.pgm\n'
}
run_both "$prefix/bin/"

if ! command -v dpkg-deb > /dev/null; then
    echo "the Debian package is not checked: dpkg-deb is not installed (on Debian: dpkg)"
    exit 77  # reported by ctest as skipped
fi
if ! (cd "$build" && "$cpack" -G DEB -B "$work/package") > "$work/package.log" 2>&1; then
    echo "cpack could not make the Debian package:"
    cat "$work/package.log"
    exit 1
fi
deb=$(echo "$work"/package/${package_name}_*.deb)
contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
for path in "$@" "${pages[@]}" "share/doc/$package_name/copyright"; do
    case $path in
        share/*) expected=("./usr/$path") ;;
        man*) expected=("./usr/share/man/$path.gz") ;;
        *) expected=("./usr/bin/$path" "./usr/share/bash-completion/completions/$path") ;;
    esac
    for file in "${expected[@]}"; do
        if ! grep -q -x -F "$file" <<< "$contents"; then
            echo "not in the package: $file; it holds:"
            echo "$contents"
            status=1
        fi
    done
done
[[ $status -eq 0 ]] || exit $status
if ! cmp -s <(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package_name/copyright") "$(dirname "$0")/../LICENSE"; then
    echo "the package's copyright file is not the licence"
    exit 1
fi
mkdir "$work/unpacked"
dpkg-deb --extract "$deb" "$work/unpacked"
version=$(dpkg-deb --field "$deb" Version)
for program in "$@"; do
    if ! file "$work/unpacked/usr/bin/$program" | grep -q ', stripped'; then
        echo "the package's $program is not stripped: $(file "$work/unpacked/usr/bin/$program")"
        status=1
    fi
done
for name in "${pages[@]}"; do
    title=$(zcat "$work/unpacked/usr/share/man/$name.gz" | grep -m1 '^\.TH')
    if [[ $title != *"greyvalue-tools $version"* ]]; then
        echo "the title line of $name does not carry the version $version: $title"
        status=1
    fi
done
# The summary line, then at least one line of the long description.
if [[ $(dpkg-deb --field "$deb" Description | wc -l) -lt 2 ]]; then
    echo "the package has no long description"
    status=1
fi
[[ $status -eq 0 ]] || exit $status
if command -v lintian > /dev/null; then
    # Errors only: warnings and notes are advice, not faults of the package.
    if lintian --fail-on error "$deb" > "$work/lintian.log" 2>&1; then
        echo "lintian finds no error in the package"
    else
        echo "lintian finds errors in the package:"
        cat "$work/lintian.log"
        exit 1
    fi
else
    echo "lintian is not installed, so the package was not checked by it (on Debian: apt-get install lintian)"
fi

# Into the system itself only in CI, where the machine is there to be used.
if [[ ${CI:-} == true && $(id -u) -eq 0 ]]; then
    dpkg -i "$deb" > "$work/dpkg.log"
    trap 'dpkg -r "$package_name" > /dev/null 2>&1 || true; rm -rf "$work"' EXIT
    for program in "$@"; do
        if [[ $(command -v "$program") != /usr/bin/$program ]]; then
            echo "after dpkg -i, $program is not /usr/bin/$program in PATH but: $(command -v "$program" || echo nothing)"
            exit 1
        fi
    done
    run_both ""
    dpkg -r "$package_name" > "$work/dpkg.log"
    for program in "$@"; do
        if [[ -e /usr/bin/$program ]]; then
            echo "dpkg -r left /usr/bin/$program behind"
            exit 1
        fi
    done
    echo "installed the package, ran both programs from PATH and removed it"
fi
