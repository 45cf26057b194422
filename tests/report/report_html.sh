#!/usr/bin/env bash
# The report's page in a real browser: headless Chromium loads the page that
# nptest-report --html wrote for a known log, with no network, and every plot
# in it shows (the page marks its body with the plots that have a size and
# drawn marks once laid out). A screenshot of the page is kept beside the
# test's build directory and named in the output.
#
# Usage: report_html.sh NPTEST_REPORT FIXTURE_LOG SCREENSHOT_PNG
set -u
report=$1 log=$2 screenshot=$3
skip() { echo "SKIP: $1"; exit 77; }
browser=$(command -v chromium || command -v chromium-browser) || skip "no chromium (Debian package chromium)"
command -v gnuplot >/dev/null || skip "no gnuplot (Debian package gnuplot-nox)"

work=$(mktemp -d "${TMPDIR:-/tmp}/nptest-report-html.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $1"; exit 1; }

"$report" --html "$work/report.html" "$log" 2>"$work/report.err" || fail "nptest-report --html: $(cat "$work/report.err")"
figures=$(grep -o '<figure>' "$work/report.html" | wc -l)
((figures == 8)) || fail "the page has $figures figures, not 8 (bars and history for 3 runs, per second for 2)"
# References within the page (an SVG's "#gpPt6") only.
grep -q -P "(src|href)=['\"](?!#)" "$work/report.html" && fail "the page reaches for something outside it"

# No network: the browser is pointed at a proxy that does not exist.
chrome() {
    timeout 60 "$browser" --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run \
        --user-data-dir="$work/profile" --proxy-server=127.0.0.1:9 --window-size=1000,3200 "$@" \
        "file://$work/report.html" 2>>"$work/chromium.err"
}
dom=$(chrome --dump-dom) || fail "chromium ended with $?: $(tail -5 "$work/chromium.err")"
shown=$(grep -o 'data-plots-shown="[^"]*"' <<<"$dom")
[[ $shown == "data-plots-shown=\"$figures of $figures\"" ]] || fail "plots shown in chromium: ${shown:-none}"
chrome --screenshot="$screenshot" >/dev/null || fail "no screenshot: $(tail -5 "$work/chromium.err")"
[[ -s $screenshot ]] || fail "the screenshot is empty"
echo "chromium shows all $figures plots of the page"
echo "screenshot: $screenshot"
