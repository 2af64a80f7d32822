#!/usr/bin/env bash
# Formats one manual page the way man does and fails on any warning groff
# gives (unknown macros, lines that cannot be broken, bad escapes), and on a
# page that lacks one of the sections a reader looks for: a program's page
# (section 1) its synopsis, options, files, exit status, diagnostics and
# examples; a page of files and conventions (section 5) its description,
# exit status, diagnostics and the pages it belongs with.
# Usage: check_man_page.sh PAGE
set -euo pipefail
page=$1

if ! command -v groff > /dev/null; then
    echo "groff is not installed, so $page cannot be checked (apt-get install groff-base)"
    exit 77  # reported by ctest as skipped
fi

warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [[ -n $warnings ]]; then
    echo "groff warns about $page:"
    echo "$warnings"
    exit 1
fi

case $(awk '$1 == ".TH" { print $3; exit }' "$page") in
    1) sections=(NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" DIAGNOSTICS EXAMPLES) ;;
    5) sections=(NAME DESCRIPTION "EXIT STATUS" DIAGNOSTICS "SEE ALSO") ;;
    *)
        echo "$page has no title line of section 1 or 5"
        exit 1
        ;;
esac
status=0
for section in "${sections[@]}"; do
    if ! grep -qx "\.SH \"\?$section\"\?" "$page"; then
        echo "$page has no $section section"
        status=1
    fi
done
exit $status
