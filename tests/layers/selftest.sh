#!/bin/bash
# The layer check against small trees, one breach each: the check must pass
# the clean tree and name every breach.
set -u
check=$(cd "$(dirname "$0")" && pwd)/check.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A clean tree: a service, a module above it and its user.
Tree() {
    rm -rf "$work/tree"
    mkdir -p "$work/tree/platform" "$work/tree/sync" "$work/tree/control"
    cd "$work/tree" || exit 2
    printf '0 platform/\n30 sync/\n50 control/\n0 platform/Files\n30 sync/SyncFile\n50 control/Station\n' > ranks.txt
    printf '#pragma once\n#include <cstdint>\n#include <unistd.h>\n' > platform/Files.h
    printf '#pragma once\n#include <cstdint>\n' > sync/SyncFile.h
    printf '#include "sync/SyncFile.h"\n#include "platform/Files.h"\n' > sync/SyncFile.cpp
    printf '#include "sync/SyncFile.h"\n  #  include "platform/Files.h"\n' > control/Station.cpp
}

failures=0
# name | change to the clean tree | text the report must hold ("" = passes)
cases=(
    "clean||"
    "upward include|echo '#include \"control/Station.h\"' >> sync/SyncFile.h|sync/SyncFile.h (rank 30) includes control/Station.h (rank 50)"
    "equal rank|echo '30 sync/Shared' >> ranks.txt; echo '#include \"sync/SyncFile.h\"' > sync/Shared.cpp|sync/Shared.cpp (rank 30) includes sync/SyncFile.h (rank 30)"
    "unranked module|echo '// new' > sync/Speeds.cpp|module sync/Speeds has no rank"
    "include of no module|echo '#include \"tests/support/TestSupport.h\"' >> control/Station.cpp|belongs to no ranked module"
    "system header above platform|echo '#include <fcntl.h>' >> sync/SyncFile.cpp|includes <fcntl.h>: only platform/ reaches the system"
    "system clock above platform|echo '#include <chrono>' >> control/Station.cpp|includes <chrono>"
    "stale rank entry|echo '40 sync/Gone' >> ranks.txt|sync/Gone has no .h or .cpp file"
    "folder with no rank|mkdir measure; echo '40 measure/Figures' >> ranks.txt; echo '// new' > measure/Figures.cpp|folder measure/ has no rank"
    "folder rank of no module|echo '40 measure/' >> ranks.txt|folder measure/ holds no ranked module"
    "folders interleaved|echo '60 sync/Late' >> ranks.txt; echo '// new' > sync/Late.cpp|folder sync/ (rank 30) has a module of rank 60"
    "include of a folder not below|mkdir doctor; printf '50 doctor/\\n60 doctor/Check\\n' >> ranks.txt; echo '#include \"control/Station.h\"' > doctor/Check.cpp|includes control/Station.h of folder control/, which does not rank lower"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name change expected <<< "$row"
    Tree
    eval "$change"
    report=$("$check" "$work/tree" "$work/tree/ranks.txt")
    status=$?
    if [[ -z $expected ]]; then
        [[ $status -eq 0 ]] || { echo "FAIL $name: exit $status: $report"; failures=$((failures + 1)); }
    elif [[ $status -eq 0 || $report != *"$expected"* ]]; then
        echo "FAIL $name: exit $status, report: $report"
        failures=$((failures + 1))
    fi
done
(( failures == 0 )) && echo "layer check self-test: every breach reported"
exit $(( failures > 0 ))
