#!/bin/bash
# The layer check: every module (ranks.txt) includes only modules of a lower
# rank, and modules of another folder only when that folder ranks lower;
# every folder's modules rank below those of every folder above it, so the
# folders are layers; every source file of the ranked folders belongs to a
# ranked module, and every module to a ranked folder; nothing above
# platform/ includes a system header of the C library or of the operating
# system (files, terminals and clocks are platform services). Prints each
# breach and exits 1 on any.
#
# Usage: check.sh [SOURCE_ROOT [RANK_TABLE]]
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
table=${2:-$root/tests/layers/ranks.txt}
cd "$root" || exit 2

declare -A rank
declare -A folders
declare -A folderRank
while read -r r name _; do
    [[ -z ${r:-} || $r == \#* ]] && continue
    if [[ $name == */ ]]; then
        folderRank[${name%/}]=$r
    else
        rank[$name]=$r
        folders[${name%%/*}]=1
    fi
done < "$table"

breaches=0
breach() {
    echo "$1"
    breaches=$((breaches + 1))
}

# Every folder ranked; the lowest and highest module rank of each.
declare -A low
declare -A high
for module in "${!rank[@]}"; do
    folder=${module%%/*}
    r=${rank[$module]}
    [[ -z ${low[$folder]:-} ]] || (( r < low[$folder] )) && low[$folder]=$r
    [[ -z ${high[$folder]:-} ]] || (( r > high[$folder] )) && high[$folder]=$r
done
for folder in "${!folders[@]}"; do
    [[ -n ${folderRank[$folder]:-} ]] || breach "$table: folder $folder/ has no rank"
done
for folder in "${!folderRank[@]}"; do
    [[ -n ${folders[$folder]:-} ]] || breach "$table: folder $folder/ holds no ranked module"
done
# A folder ranked above another holds only modules ranked above all of its.
for a in "${!folders[@]}"; do
    for b in "${!folders[@]}"; do
        [[ -n ${folderRank[$a]:-} && -n ${folderRank[$b]:-} ]] || continue
        if (( folderRank[$a] < folderRank[$b] && high[$a] >= low[$b] )); then
            breach "$table: folder $a/ (rank ${folderRank[$a]}) has a module of rank ${high[$a]}, not below folder $b/ (rank ${folderRank[$b]}) from rank ${low[$b]}"
        fi
    done
done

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
                elif [[ ${target%%/*} != "$folder" ]] &&
                    ! (( ${folderRank[${target%%/*}]:-0} < ${folderRank[$folder]:-0} )); then
                    breach "$file (folder $folder/) includes ${BASH_REMATCH[1]} of folder ${target%%/*}/, which does not rank lower"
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
echo "layer check: ${#folderRank[@]} folders, ${#seen[@]} modules, every include goes to a lower rank"
# The folders from the ground up, each with what it includes of the others.
while read -r r folder; do
    uses=$(grep -rhoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$folder" --include='*.h' --include='*.cpp' |
        sed -E 's/.*"([^/]+)\//\1/' | sort -u | grep -vx "$folder" | paste -sd' ' -)
    echo "  $r $folder/${uses:+ -> $uses}"
done < <(for f in "${!folderRank[@]}"; do echo "${folderRank[$f]} $f"; done | sort -n -k1,1 -k2)
