#!/bin/bash
# The layer check: every module (ranks.txt) includes only modules of a lower
# rank, every source file of the ranked folders belongs to a ranked module,
# and nothing above platform/ includes a system header of the C library or
# of the operating system (files, terminals and clocks are platform
# services). Prints each breach and exits 1 on any.
#
# Usage: check.sh [SOURCE_ROOT [RANK_TABLE]]
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
table=${2:-$root/tests/layers/ranks.txt}
cd "$root" || exit 2

declare -A rank
declare -A folders
while read -r r module _; do
    [[ -z ${r:-} || $r == \#* ]] && continue
    rank[$module]=$r
    folders[${module%%/*}]=1
done < "$table"

breaches=0
breach() {
    echo "$1"
    breaches=$((breaches + 1))
}

# Standard headers that reach the system: kept below platform/.
systemHeaders=' chrono ctime csignal thread filesystem fstream iostream '

declare -A seen
for folder in "${!folders[@]}"; do
    while IFS= read -r file; do
        module=${file%.*}
        seen[$module]=1
        own=${rank[$module]:-}
        if [[ -z $own ]]; then
            breach "$file: module $module has no rank in $table"
            continue
        fi
        while IFS= read -r line; do
            if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
                target=${BASH_REMATCH[1]%.*}
                [[ $target == "$module" ]] && continue
                other=${rank[$target]:-}
                if [[ -z $other ]]; then
                    breach "$file includes ${BASH_REMATCH[1]}, which belongs to no ranked module"
                elif (( other >= own )); then
                    breach "$file (rank $own) includes ${BASH_REMATCH[1]} (rank $other)"
                fi
            elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> && $module != platform/* ]]; then
                header=${BASH_REMATCH[1]}
                if [[ $header == *.h || $systemHeaders == *" $header "* ]]; then
                    breach "$file includes <$header>: only platform/ reaches the system"
                fi
            fi
        done < "$file"
    done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done

for module in "${!rank[@]}"; do
    [[ -n ${seen[$module]:-} ]] || breach "$table: $module has no .h or .cpp file"
done

if (( breaches > 0 )); then
    echo "layer check: $breaches breach(es)"
    exit 1
fi
echo "layer check: ${#seen[@]} modules, every include goes to a lower rank"
