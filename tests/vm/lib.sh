# Shared by the tests on the VM test bed: the bed's command, skipping when
# the fixture could not bring it up, failures counted.
testbed=${NPTEST_VM_TESTBED:?NPTEST_VM_TESTBED names scripts/vm-testbed}
if ! "$testbed" status >/dev/null 2>&1; then
  [[ "${CI:-}" == true ]] && { echo "FAIL: the VM test bed is not up"; exit 1; }
  echo "SKIP: the VM test bed is not up"
  exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/nptest-vm.XXXXXX")
failures=0
Fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# A failed test shows the VM's kernel log since boot, less the boot itself,
# and the tasks blocked in it: a mount stuck in the kernel shows there.
Finish() {
  rm -rf "$scratch"
  ((failures == 0)) && { echo "all checks passed"; exit 0; }
  echo "the VM's kernel log, its tasks blocked now:"
  timeout 30 "$testbed" run 0 sh -c 'echo w >/proc/sysrq-trigger; dmesg | sed -n "/CIFS: VFS\|WARNING\|RIP:\|not responding\|blocked\|task:\|^\[ *[0-9.]*\]  [a-z_0-9]*+0x/p" | tail -n 80' 2>&1
  exit 1
}

# A directory of the test's own on kind $1's share, made at station 1.
TestDir() {
  local dir=$2-$$
  VM_KIND=$1 "$testbed" run 1 mkdir "$dir" || { echo "cannot make $dir on $1"; exit 1; }
  echo "$dir"
}

# Background AT CMD...: CMD in the background, its exit status kept in
# AT.rc and the pid to signal in AT.pid (TERM there ends CMD as well). The
# status is not left with the shell: bash forgets that of a process that
# ended once its number is given to a new child, and on a busy machine
# (pid_max 32768) numbers came round within one test.
Background() {
  local at=$1
  shift
  (
    trap 'kill -TERM "$child" 2>/dev/null' TERM
    "$@" &
    child=$!
    until wait "$child"; rc=$?; ! kill -0 "$child" 2>/dev/null; do :; done
    echo "$rc" >"$at.rc"
  ) &
  echo $! >"$at.pid"
}
# The exit status of what Background started at AT, once it has ended.
StatusOf() {
  wait "$(cat "$1.pid")" 2>/dev/null
  until [[ -s "$1.rc" ]]; do sleep 0.2; done
  return "$(cat "$1.rc")"
}
