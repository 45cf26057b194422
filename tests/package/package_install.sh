#!/usr/bin/env bash
# Builds the Debian package from this build tree, checks what it holds and
# what it depends on, runs lintian on it, unpacks it into a scratch root and
# starts the unpacked nptest in tmux: up to its parameter screen, out again
# with Esc.
set -u
: "${CPACK_COMMAND:?}" "${CPACK_CONFIG:?}" "${NPTEST_VERSION:?}" "${NPTEST_PROGRAMS:?}" "${NPTEST_MAN_PAGES:?}"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nptest-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
"$CPACK_COMMAND" --config "$CPACK_CONFIG" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$scratch/out/nptest_${NPTEST_VERSION}_amd64.deb
[[ -f $deb ]] || fail "no $(basename "$deb"); cpack made: $(ls "$scratch/out")"

[[ $(dpkg-deb -f "$deb" Version) == "$NPTEST_VERSION" ]] || fail "package version $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libncursesw6; do
    [[ $depends == *"$library "* ]] || fail "Depends lacks $library (dpkg-shlibdeps not used?): $depends"
done

contents=$(dpkg-deb -c "$deb" | awk '{ print $1 " " $NF }')
expected=()
for program in ${NPTEST_PROGRAMS//;/ }; do expected+=("-rwxr-xr-x ./usr/bin/$program"); done
IFS=';' read -ra pages <<<"$NPTEST_MAN_PAGES"
for page in "${pages[@]}"; do expected+=("-rw-r--r-- ./usr/share/man/man1/$(basename "$page").gz"); done
for doc in README.md copyright changelog.gz docs/operating.md docs/fanout.md; do expected+=("-rw-r--r-- ./usr/share/doc/nptest/$doc"); done
for entry in "${expected[@]}"; do
    grep -qxF -- "$entry" <<<"$contents" || fail "package lacks \"$entry\"; it holds:"$'\n'"$contents"
done

if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1 ||
        { cat "$scratch/lintian.log" >&2; fail "lintian reports errors"; }
    cat "$scratch/lintian.log"
fi

root=$scratch/root
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
for page in "${pages[@]}"; do
    name=$(basename "$page")
    warnings=$(zcat "$root/usr/share/man/man1/$name.gz" | groff -ww -z -man 2>&1) && [[ -z $warnings ]] ||
        fail "installed $name does not render cleanly: $warnings"
done

# The unpacked doctor checks a directory of its own and leaves it empty.
checked=$scratch/checked
mkdir "$checked"
"$root/usr/bin/nptest-doctor" "$checked" >"$scratch/doctor.log" 2>&1 ||
    { cat "$scratch/doctor.log" >&2; fail "the installed nptest-doctor does not pass a local directory"; }
[[ -z $(ls -A "$checked") ]] || fail "the installed nptest-doctor left $(ls -A "$checked")"

# The unpacked report reads a known log.
"$root/usr/bin/nptest-report" "$(dirname "$0")/../fixtures/report/known.log" >"$scratch/report.txt" 2>/dev/null ||
    fail "the installed nptest-report does not read a known log"
cmp -s "$scratch/report.txt" "$(dirname "$0")/../fixtures/report/known.txt" ||
    fail "the installed nptest-report shows: $(cat "$scratch/report.txt")"
[[ $(dpkg-deb -f "$deb" Recommends) == *gnuplot-nox* ]] || fail "Recommends lacks gnuplot-nox"

NPTEST=$root/usr/bin/nptest
source "$(dirname "$0")/../e2e/lib.sh"
e2e_begin package-install   # from here on its end handler cleans up
mv "$scratch" "$E2E_DIR/package"
NPTEST=$E2E_DIR/package/root/usr/bin/nptest
e2e_station s1
e2e_wait_field s1 3 58 "WRITE     "
e2e_wait_for s1 "$E2E_PROMPT"
e2e_keys s1 Escape
e2e_expect_exit s1 0
