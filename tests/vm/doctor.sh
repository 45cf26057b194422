#!/usr/bin/env bash
# nptest-doctor across three hosts of the VM: sound on each kind as the
# stations mount it; on one host, not sound, with the setting that mends it
# named, on mounts that keep locks or data on the client. Every doctor of a case
# prints the same verdict and leaves no file behind.
#   doctor.sh
set -uo pipefail
. "$(dirname "$0")/lib.sh"
doctor=${NPTEST_DOCTOR:?NPTEST_DOCTOR names the nptest-doctor program}

# case: the kind, the further mount options ("" for the stations' own
# mount), the hosts, the exit status, the check that must fail and a piece
# of its mend. On a mount that keeps locks or data on the client the
# doctor of one host names it; the checks across hosts of such shares are
# the GlusterFS bed's (its sshfs share). A case's own mount has the kind's
# options and the case's, without the stations' nolease.
cases=(
  "nfs3||3|0||"
  "nfs4||3|0||"
  "smb||3|0||"
  "nfs3|nolock|1|1|file_system|without nolock"
  "nfs3|local_lock=all|1|1|file_system|local_lock=none"
  "smb|nobrl|1|1|file_system|without nobrl"
  "smb|cache=loose|1|1|file_system|cache=none"
  "smb|cache=none|1|1|file_system|with nolease"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r kind options count status failing mend <<<"$entry"
  hosts=($(seq 1 "$count"))
  peers=()
  ((count > 1)) && peers=(--peers "$count" --wait 120)
  what="$kind${options:+ $options}"
  mount=$kind
  if [[ -n "$options" ]]; then
    mount=case-${options//[^a-z0-9]/-}
    for k in "${hosts[@]}"; do "$testbed" mount "$k" "$mount" "$kind" "$options" || Fail "$what: mount at station $k"; done
  fi
  dir=doctor-$$
  VM_MOUNT=$mount "$testbed" run 1 mkdir -p "$dir"
  started=$(date +%s)
  pids=()
  for k in "${hosts[@]}"; do
    VM_MOUNT=$mount "$testbed" run "$k" "$doctor" "${peers[@]}" --json "$dir" \
      >"$scratch/$k.json" 2>"$scratch/$k.err" &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}"
    echo $? >"$scratch/${hosts[$i]}.rc"
  done
  verdicts=()
  for k in "${hosts[@]}"; do
    rc=$(cat "$scratch/$k.rc")
    [[ "$rc" == "$status" ]] || Fail "$what: station $k exited $rc, not $status: $(cat "$scratch/$k.err") $(jq -c .summary "$scratch/$k.json" 2>/dev/null) $(jq -c '[(.checks + .across_hosts)[] | select(.result != "pass") | {name, result, figure}]' "$scratch/$k.json" 2>/dev/null)"
    verdicts+=("$(jq -r .summary "$scratch/$k.json" 2>/dev/null)")
    if [[ -n "$failing" ]]; then
      result=$(jq -r --arg n "$failing" '(.checks + .across_hosts)[] | select(.name == $n) | .result' "$scratch/$k.json")
      got=$(jq -r --arg n "$failing" '(.checks + .across_hosts)[] | select(.name == $n) | .mend // ""' "$scratch/$k.json")
      figure=$(jq -r --arg n "$failing" '(.checks + .across_hosts)[] | select(.name == $n) | .figure' "$scratch/$k.json")
      [[ "$result" == fail ]] || Fail "$what: $failing at station $k is '$result', not fail: $figure"
      [[ "$got" == *"$mend"* ]] || Fail "$what: $failing's mend at station $k is '$got', not one with '$mend'"
    fi
  done
  [[ $(printf '%s\n' "${verdicts[@]}" | sort -u | wc -l) == 1 ]] || Fail "$what: the verdicts differ: ${verdicts[*]}"
  left=$(VM_MOUNT=$mount "$testbed" run 1 ls -A "$dir")
  [[ -z "$left" ]] || Fail "$what: the doctors left $left"
  VM_MOUNT=$mount "$testbed" run 1 rm -rf "$dir"
  echo "$what: ${verdicts[0]} ($(($(date +%s) - started)) s)"
  if [[ -n "$options" ]]; then
    for k in "${hosts[@]}"; do "$testbed" umount "$k" "$mount"; done
  fi
done
Finish
