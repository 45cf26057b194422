#!/usr/bin/env bash
# The fan-out page's recipes that no test here can run (Slurm, Kubernetes)
# and the others too, checked for syntax: every shell block with bash -n,
# the Job's YAML parsed and its fields checked against what the page says
# they do (an Indexed Job whose pods all run at once, each mounting the
# share where the agent's --dir points, --start-when equal to the pods).
#   recipes.sh DOCS_FANOUT_MD
set -uo pipefail
page=${1:?usage: recipes.sh docs/fanout.md}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/nptest-recipes.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Fenced blocks into numbered files, .yaml for ```yaml, .sh for the rest.
awk -v dir="$scratch" '
  /^```/ && !open { open = 1; n++; file = dir "/" n ($0 ~ /yaml/ ? ".yaml" : ".sh"); next }
  /^```/ && open { open = 0; close(file); next }
  open { print > file }
' "$page"

failures=0
shells=0
for block in "$scratch"/*.sh; do
  [[ -e "$block" ]] || continue
  shells=$((shells + 1))
  bash -n "$block" 2>"$scratch/err" || { echo "FAIL: shell block $(basename "$block"): $(cat "$scratch/err")"; failures=$((failures + 1)); }
done
grep -lq srun "$scratch"/*.sh || { echo "FAIL: no srun recipe"; failures=$((failures + 1)); }

yamls=("$scratch"/*.yaml)
[[ -e "${yamls[0]}" ]] || { echo "FAIL: no Job in the page"; exit 1; }
python3 - "${yamls[@]}" <<'EOF_PY' || failures=$((failures + 1))
import sys
import yaml

job = yaml.safe_load(open(sys.argv[1]))


# An object's body: its one key beside the type and the name.
def Body(obj):
    keys = [k for k in obj if k not in ("apiVersion", "kind", "metadata")]
    return obj[keys[0]] if len(keys) == 1 else {}


body = Body(job)
pod = Body(body["template"])
container = pod["containers"][0]
command = container["command"]
faults = []
if (job["apiVersion"], job["kind"]) != ("batch/v1", "Job"):
    faults.append("not a batch/v1 Job")
if body.get("completionMode") != "Indexed":
    faults.append("not an Indexed Job")
if body["parallelism"] != body["completions"]:
    faults.append("its pods do not all run at once")
if pod.get("restartPolicy") != "Never":
    faults.append("a failed agent would be started again, as a new station")
if command[0] != "nptest-agent":
    faults.append("does not run nptest-agent")
else:
    options = dict(zip(command[1::2], command[2::2]))
    if int(options.get("--start-when", 0)) != body["completions"]:
        faults.append("--start-when is not the number of pods")
    mounts = {m["name"]: m["mountPath"] for m in container["volumeMounts"]}
    volumes = {v["name"] for v in pod["volumes"]}
    if options.get("--dir") not in mounts.values():
        faults.append("--dir is not where the share is mounted")
    if not set(mounts) <= volumes:
        faults.append("a mount names no volume")
for fault in faults:
    print("FAIL: the Job: " + fault)
sys.exit(1 if faults else 0)
EOF_PY
((failures == 0)) || exit 1
echo "ok: $shells shell blocks, the Job"
