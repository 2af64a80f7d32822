#!/usr/bin/env bash
# Runs the examples of the README's section "In scripts and pipelines" as
# they stand there, with the built programs first in PATH and real netpbm
# conversions at both ends, on a JPEG and a PNG made from the samples; then
# checks what they wrote: each picture converts back, the white top hat's
# PNG holds the raster that gorsel writes for the same image, and the loop
# left the statistics lines beside its picture.
# Usage: readme_pipelines_test.sh README GORSEL TAVIN SAMPLES_DIR
set -euo pipefail
trap 'echo "failed: $BASH_COMMAND"' ERR
readme=$(realpath "$1")
samples=$(realpath "$4")
for tool in anytopnm ppmtopgm pnmtopng pngtopnm pnmtojpeg jpegtopnm pamdepth; do
    if ! command -v $tool > /dev/null; then
        echo "the README's pipelines are not run: $tool is not installed (on Debian: netpbm)"
        exit 77  # reported by ctest as skipped
    fi
done
work=$(mktemp -d /tmp/grey-pipelines-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$(realpath "$2")" "$work/bin/gorsel"
ln -s "$(realpath "$3")" "$work/bin/tavin"
export PATH=$work/bin:$PATH

# The ```sh blocks of the section, each its own script.
awk -v dir="$work" '
    /^## / { in_section = ($0 == "## In scripts and pipelines") }
    in_section && /^```sh$/ { block = dir "/example" ++count ".sh"; next }
    block && /^```$/ { close(block); block = ""; next }
    block { print > block }
    END { if (count != 4) { print "expected four examples in the section, found " count + 0; exit 1 } }
' "$readme"

cd "$work"
pnmtojpeg "$samples/coins.pgm" > photo.jpg 2> /dev/null
pnmtopng "$samples/text.pgm" > scan.png 2> /dev/null
for example in example1.sh example2.sh example3.sh example4.sh; do
    if ! bash -e "$example" 2> "$example.err"; then
        echo "the README's $example failed:"
        cat "$example" "$example.err"
        exit 1
    fi
done

status=0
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
# The reconstruction's marks and filled scan hold what gorsel writes.
anytopnm photo.jpg 2> /dev/null | ppmtopgm | gorsel h-maxima -H 20 | gorsel regional-maxima > marks.pgm
pngtopnm scan.png 2> /dev/null | ppmtopgm | gorsel fill-holes > filled.pgm
text_pixels=$((448 * 172))
# Of two grey values only, the marks come back from the PNG as a bitmap.
if ! cmp -s <(pngtopnm marks.png 2> /dev/null | pamdepth 255 2> /dev/null | tail -c $pixels) <(tail -c $pixels marks.pgm); then
    echo "marks.png does not hold gorsel's regional maxima of the h-maxima of photo.jpg"
    status=1
fi
if ! cmp -s <(raster filled.png "$text_pixels") <(tail -c "$text_pixels" filled.pgm); then
    echo "filled.png does not hold gorsel's fill-holes of scan.png"
    status=1
fi
exit $status
