#!/usr/bin/env bash
# Makes the pictures of docs/gallery/README.md: builds gorsel and tavin with
# the default preset, runs each on samples/coins.pgm with its answers piped
# in, and converts the results with pnmtopng from netpbm
# (apt-get install netpbm) into docs/gallery/. Prints the gallery table for
# that page, so the captions always match the answers that made the pictures.
# Usage: bash docs/make_gallery.sh
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v pnmtopng > /dev/null; then
    echo "make_gallery.sh needs pnmtopng from netpbm: apt-get install netpbm" >&2
    exit 1
fi

cmake --preset default > /dev/null
cmake --build --preset default --target gorsel tavin > /dev/null

sample=samples/coins.pgm
gallery=docs/gallery
work=$(mktemp -d /tmp/gallery-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$gallery"

cells=()

# picture NAME CAPTION PROGRAM ANSWER...: runs PROGRAM on the sample with the
# answers given between the input and the output name, makes NAME.png from
# the result and keeps a table cell for it.
picture() {
    local name=$1 caption=$2 program=$3
    shift 3
    local answers
    answers=$(printf '%s\n' "$sample" "$@" "$work/$name.pgm")
    if ! printf '%s\n' "$answers" | "build/default/$program" > "$work/$name.log"; then
        echo "$program failed on the answers for $name:" >&2
        cat "$work/$name.log" >&2
        exit 1
    fi
    pnmtopng -compression 9 "$work/$name.pgm" > "$gallery/$name.png"
    cells+=("![${name//_/ }]($name.png)<br>$caption")
}

pnmtopng -compression 9 "$sample" > "$gallery/original.png"
cells+=("![original](original.png)<br>the original, \`$sample\`")

m=4
picture dilation "dilation: gorsel, choice 0, m = $m" morphology/gorsel 0 $m
picture erosion "erosion: gorsel, choice 1, m = $m" morphology/gorsel 1 $m
picture closing "closing: gorsel, choice 2, m = $m" morphology/gorsel 2 $m
picture opening "opening: gorsel, choice 3, m = $m" morphology/gorsel 3 $m
picture white_top_hat "white top hat: gorsel, choice 4, m = $m" morphology/gorsel 4 $m
picture black_top_hat "black top hat: gorsel, choice 5, m = $m" morphology/gorsel 5 $m
picture selfdual_top_hat "selfdual top hat: gorsel, choice 6, m = $m" morphology/gorsel 6 $m
picture contrast_enhancement "contrast enhancement: gorsel, choice 7, m = $m, factor 2" morphology/gorsel 7 $m 2
picture affine_rescaling "affine rescaling: tavin, choice 0, smallest grey value 255, largest 0" pointops/tavin 0 255 0
picture gamma_correction "gamma correction: tavin, choice 1, gamma 2.2" pointops/tavin 1 2.2
picture histogram_equalization "histogram equalization: tavin, choice 2" pointops/tavin 2

# Three pictures a row.
echo "|   |   |   |"
echo "|---|---|---|"
for ((i = 0; i < ${#cells[@]}; i += 3)); do
    echo "| ${cells[i]} | ${cells[i + 1]:-} | ${cells[i + 2]:-} |"
done
