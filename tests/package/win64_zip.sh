#!/usr/bin/env bash
# The Windows zip as `make package` writes it: one folder named for the
# version holding the two programs and the documents, each program a 64-bit
# Windows executable that needs no DLL beside it (it imports only DLLs that
# come with Windows).
set -u
: "${NPTEST_BUILD:?}" "${NPTEST_VERSION:?}"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || { echo "SKIP: MinGW-w64 is not installed (scripts/deps --package)" >&2; exit 77; }

cmake --build "$NPTEST_BUILD" --target nptest_win64_zip --parallel 2 >/dev/null || fail "the zip was not built"
name=nptest-$NPTEST_VERSION-win64
zip=$NPTEST_BUILD/$name.zip
[[ -f $zip ]] || fail "no $zip"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/nptest-zip.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$scratch" ||
    fail "$zip does not unpack"
held=$(cd "$scratch" && find . -type f | sort)
expected=$(printf './%s/%s\n' "$name" README.md "$name" nptest-agent.exe "$name" nptest.exe "$name" windows.md | sort)
[[ $held == "$expected" ]] || fail "the zip holds"$'\n'"$held"$'\n'"instead of"$'\n'"$expected"

# DLLs every 64-bit Windows has, in its system folder.
system_dlls=' KERNEL32.dll msvcrt.dll MPR.dll '
for program in nptest nptest-agent; do
    exe=$scratch/$name/$program.exe
    "$objdump" -f "$exe" | grep -q 'file format pei-x86-64' || fail "$program.exe is no 64-bit Windows executable"
    while read -r dll; do
        [[ $system_dlls == *" $dll "* ]] || fail "$program.exe needs $dll beside it"
    done < <("$objdump" -p "$exe" | awk '/DLL Name:/ { print $3 }')
    echo "$program.exe: $(stat -c %s "$exe") bytes, imports $("$objdump" -p "$exe" | awk '/DLL Name:/ { printf "%s ", $3 }')"
done
