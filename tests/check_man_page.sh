#!/usr/bin/env bash
# Formats one manual page the way man does and fails on any warning groff
# gives (unknown macros, lines that cannot be broken, bad escapes), and on a
# page that lacks one of the sections a reader looks for.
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

status=0
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" DIAGNOSTICS EXAMPLES; do
    if ! grep -qx "\.SH \"\?$section\"\?" "$page"; then
        echo "$page has no $section section"
        status=1
    fi
done
exit $status
