#!/usr/bin/env bash
# Runs every command of the README as it stands there, each ```sh block its
# own script, so that the text and the programs cannot part:
#   commands  the sections "The command line", "The dialogue" and "Where the
#             rest is", with the built programs first in PATH, from a folder
#             laid out as the top of the repository (its build/default the
#             build under test): the pipelines with real netpbm conversions
#             at both ends, on a JPEG and a PNG made from the samples, then
#             what they wrote is checked; the dialogue's transcript is what
#             gorsel prints for its answers; the piped dialogues write their
#             files; the manual pages format.
#   setup     the section "Build and install", in a copy of the source tree
#             with a home of its own: the Debian packages it names exist,
#             the build command builds and the run it starts writes, the
#             test command is the one .ci/run runs (it is not run inside the
#             tests themselves), the install puts the programs under the
#             home, the package is made and, in CI as root, installed and
#             removed again; and every `apt-get install ...` of the text
#             names packages apt knows.
# A ```sh block in any other section fails the test: no test would run it.
# Usage: readme_commands_test.sh commands README BUILD_DIR SAMPLES_DIR
#        readme_commands_test.sh setup README SOURCE_DIR
set -euo pipefail
trap 'echo "failed: $BASH_COMMAND"' ERR
mode=$1
readme=$(realpath "$2")
work=$(mktemp -d /tmp/grey-readme-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Every fenced block, as blocks/N.LANGUAGE, and blocks/N.section with the
# heading of the section it stands in.
mkdir "$work/blocks"
awk -v dir="$work/blocks" '
    /^## / && !block { section = substr($0, 4) }
    /^ *```[a-z]+$/ && !block {
        language = $0; sub(/^ *```/, "", language)
        indent = $0; sub(/```.*/, "", indent)
        block = dir "/" ++count "." language
        print section > (dir "/" count ".section"); close(dir "/" count ".section")
        printf "" > block
        next
    }
    block && /^ *```$/ { close(block); block = ""; next }
    block { line = $0; if (indent != "") sub("^" indent, "", line); print line > block }
' "$readme"

# The blocks of section $1 in language $2 (sh when not given), in their order.
blocks_of() {
    local section
    for section in $(ls "$work"/blocks/*.section | sort -V); do
        if [[ $(cat "$section") == "$1" && -f ${section%.section}.${2:-sh} ]]; then
            echo "${section%.section}.${2:-sh}"
        fi
    done
}
for section in "$work"/blocks/*.section; do
    if [[ ! -f ${section%.section}.sh ]]; then continue; fi
    case $(cat "$section") in
        "Build and install" | "The command line" | "The dialogue" | "Where the rest is") ;;
        *)
            echo "a command of the README's section \"$(cat "$section")\" that no test runs:"
            cat "${section%.section}.sh"
            exit 1
            ;;
    esac
done

# Runs block $1 with bash -e in the current folder, input from $2 (or
# nothing); fails the test with the block and what it said.
run_block() {
    if ! bash -e "$1" < "${2:-/dev/null}" > "$1.out" 2> "$1.err"; then
        echo "the README's command failed:"
        cat "$1" "$1.out" "$1.err"
        exit 1
    fi
}

# What the terminal shows of a dialogue, answers typed after the questions,
# turned into what the program writes when the answers come from a pipe:
# a question padded to its 34 columns, no answer and no line end; blanks at
# the ends of lines left out. The answers go to $2.
piped_form() {
    awk -v answers="$2" '
        length($0) > 34 && substr($0, 34, 1) == " " && substr($0, 35, 1) != " " && substr($0, 1, 34) ~ /[:)] *$/ {
            printf "%s", substr($0, 1, 34); print substr($0, 35) > answers; next
        }
        { print }
    ' "$1" | sed 's/ *$//'
}

status=0
if [[ $mode == commands ]]; then
    build=$(realpath "$3")
    samples=$(realpath "$4")
    for tool in anytopnm ppmtopgm pnmtopng pngtopnm pnmtojpeg jpegtopnm; do
        if ! command -v $tool > /dev/null; then
            echo "the README's commands are not run: $tool is not installed (on Debian: netpbm)"
            exit 77  # reported by ctest as skipped
        fi
    done
    mkdir -p "$work/bin" "$work/top/build"
    ln -s "$build/morphology/gorsel" "$work/bin/gorsel"
    ln -s "$build/pointops/tavin" "$work/bin/tavin"
    ln -s "$build" "$work/top/build/default"
    cp -r "$samples" "$work/top/samples"
    export PATH=$work/bin:$PATH

    # The command line: three pipelines, in a folder of pictures.
    mapfile -t pipelines < <(blocks_of "The command line")
    if [[ ${#pipelines[@]} -ne 3 ]]; then
        echo "expected three pipelines in \"The command line\", found ${#pipelines[@]}"
        exit 1
    fi
    mkdir "$work/pictures"
    cd "$work/pictures"
    pnmtojpeg "$samples/coins.pgm" > photo.jpg 2> /dev/null
    pnmtopng "$samples/text.pgm" > scan.png 2> /dev/null
    for block in "${pipelines[@]}"; do run_block "$block"; done
    # netpbm writes its own header, so the rasters are compared.
    raster() { pngtopnm "$1" 2> /dev/null | tail -c "$2"; }
    pixels=$((384 * 303))
    anytopnm photo.jpg 2> /dev/null | ppmtopgm | gorsel white-top-hat -m 3 > th.pgm
    if ! cmp -s <(raster th.png $pixels) <(tail -c $pixels th.pgm); then
        echo "th.png does not hold gorsel's white top hat of photo.jpg"
        status=1
    fi
    if ! jpegtopnm cleaned.jpg > /dev/null 2>&1; then
        echo "cleaned.jpg is no JPEG"
        status=1
    fi
    if ! pngtopnm photo-enhanced.png > /dev/null 2>&1; then
        echo "photo-enhanced.png is no PNG"
        status=1
    fi
    if [[ $(grep -c -E '^(minimum|maximum|mean|variance): ' photo.txt) -ne 4 ]]; then
        echo "photo.txt does not hold the four statistics lines:"
        cat photo.txt
        status=1
    fi

    # The dialogue: the transcript is what gorsel says for its answers, and
    # the piped answers write the files named.
    cd "$work/top"
    transcript=$(blocks_of "The dialogue" text | head -n1)
    if [[ -z $transcript ]]; then
        echo "no transcript in \"The dialogue\""
        exit 1
    fi
    piped_form "$transcript" "$work/answers" > "$work/expected"
    ./build/default/morphology/gorsel < "$work/answers" | sed 's/ *$//' > "$work/said"
    if ! cmp -s "$work/expected" "$work/said"; then
        echo "the README's dialogue is not what gorsel says for its answers:"
        diff "$work/expected" "$work/said" || true
        status=1
    fi
    rm -f out.pgm
    mapfile -t dialogues < <(blocks_of "The dialogue")
    if [[ ${#dialogues[@]} -eq 0 ]]; then
        echo "no piped dialogue in \"The dialogue\""
        exit 1
    fi
    for block in "${dialogues[@]}"; do
        run_block "$block"
        # Every file a line of the block names at its end is written.
        for written in $(grep -o -E '[^ ]+\.pgm \| ' "$block" | cut -d' ' -f1); do
            if ! head -c 2 "$written" | grep -q P5; then
                echo "the README's piped dialogue did not write $written:"
                cat "$block"
                status=1
            fi
        done
    done

    # Where the rest is: the manual pages format.
    if command -v man > /dev/null; then
        for block in $(blocks_of "Where the rest is"); do
            MANPAGER=cat PAGER=cat MANWIDTH=80 run_block "$block"
            if [[ $(wc -l < "$block.out") -lt 100 ]]; then
                echo "the README's manual pages showed next to nothing:"
                cat "$block.out"
                status=1
            fi
        done
    else
        echo "the README's man -l is not run: man is not installed"
    fi
    exit $status
fi

# setup: the section "Build and install", in a copy of the sources.
source_dir=$(realpath "$3")
mkdir "$work/home" "$work/source"
(cd "$source_dir" && tar --exclude=./build --exclude=./.git -cf - .) | tar -C "$work/source" -xf -
export HOME=$work/home
# Polite on a shared machine, and no different in what it builds.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
cd "$work/source"
# Configured first without the tests and the benchmarks, as for a user
# without GoogleTest: the README's commands then build what they build
# there, and the package's build (which makes everything) stays short.
cmake --preset default -DGREY_BUILD_TESTS=OFF -DGREY_BUILD_BENCHMARKS=OFF > "$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; exit 1; }
ci_run=$source_dir/.ci/run
built=""
for block in $(blocks_of "Build and install"); do
    if grep -q -E '^apt-get install [a-z]' "$block"; then
        # The Debian packages named exist: asked of apt, installed nothing.
        if command -v apt-get > /dev/null; then
            sed -i 's/^apt-get install /apt-get install --simulate /' "$block"
            run_block "$block"
        else
            echo "the README's Debian packages are not checked: apt-get is not installed"
        fi
    elif grep -q -F 'ctest --preset' "$block"; then
        # The tests' own command runs in CI, not inside the tests.
        while IFS= read -r line; do
            if ! grep -q -x -F "$line" "$ci_run"; then
                echo "the README's test command is not what .ci/run runs: $line"
                status=1
            fi
        done < "$block"
    elif grep -q -F './build/default/morphology/gorsel' "$block"; then
        # Builds, then runs gorsel on the files it names (a dialogue gets
        # the README's answers).
        piped_form "$(blocks_of "The dialogue" text | head -n1)" "$work/answers" > /dev/null
        touch "$work/before-run"
        run_block "$block" "$work/answers"
        written=$(find . -path ./build -prune -o -name '*.pgm' -newer "$work/before-run" -print)
        if [[ -z $written ]] || ! head -c 2 $written | grep -q P5; then
            echo "the README's first command wrote no image:"
            cat "$block" "$block.out"
            status=1
        fi
        built=yes
    elif grep -q -F 'cmake --install' "$block"; then
        run_block "$block"
        for program in gorsel tavin; do
            if ! "$HOME/.local/bin/$program" --version > /dev/null; then
                echo "the README's install left no $program in ~/.local/bin"
                status=1
            fi
        done
    elif grep -q -F 'cpack' "$block"; then
        # The package is made; installed only where CI may change the machine.
        grep -v -E '^apt-get install \./' "$block" > "$block.make"
        run_block "$block.make"
        deb=$(echo build/default/greyvalue-tools_*.deb)
        if [[ ! -f $deb ]]; then
            echo "the README's cpack made no package: $deb"
            status=1
        elif [[ ${CI:-} == true && $(id -u) -eq 0 ]]; then
            grep -E '^apt-get install \./' "$block" > "$block.install"
            run_block "$block.install"
            dpkg -r greyvalue-tools > /dev/null
        else
            echo "the README's apt-get install of the package is run in CI as root only"
        fi
    else
        echo "a command of \"Build and install\" that this test does not know how to run:"
        cat "$block"
        status=1
    fi
done
# Packages named in the text, as `apt-get install netpbm`, exist too.
if command -v apt-get > /dev/null; then
    grep -o -E '`apt-get install [a-z0-9 .+-]+`' "$readme" | tr -d '`' | while IFS= read -r command; do
        if ! ${command/apt-get install/apt-get install --simulate} > /dev/null 2>&1; then
            echo "the README's \"$command\" names a package apt does not know"
            exit 1
        fi
    done || status=1
fi
if [[ -z $built ]]; then
    echo "\"Build and install\" has no command that builds and starts gorsel"
    status=1
fi
exit $status
