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
# The VM kernel's warnings and the tasks blocked in it now: a mount stuck
# in the kernel shows there. The NFS client's and lockd's messages too: a
# lease that ran out or a lock not reclaimed shows only there.
KernelReport() {
  echo "the VM's kernel warnings, and its tasks blocked now:"
  timeout 30 "$testbed" run 0 sh -c 'echo w >/proc/sysrq-trigger; dmesg | sed -n "/CIFS: VFS\|NFS\|nfs\|lockd\|statd\|WARNING\|RIP:\|not responding\|blocked\|task:\|^\[ *[0-9.]*\]  [a-z_0-9]*+0x/p" | tail -n 80' 2>&1
}
# A test still running 30 s before its limit (NPTEST_VM_LIMIT, seconds)
# reports the kernel's view first: the limit ends it without a word. The
# watch ends with the test, whichever way the test ends.
if [[ "${NPTEST_VM_LIMIT:-}" =~ ^[0-9]+$ ]] && ((NPTEST_VM_LIMIT > 60)); then
  (
    end=$((SECONDS + NPTEST_VM_LIMIT - 30))
    while ((SECONDS < end)); do
      kill -0 $$ 2>/dev/null || exit 0
      sleep 1
    done
    echo "still running 30 s before the test's limit"
    KernelReport
  ) &
  watchdog=$!
fi
Finish() {
  [[ -n "${watchdog:-}" ]] && kill "$watchdog" 2>/dev/null
  rm -rf "$scratch"
  ((failures == 0)) && { echo "all checks passed"; exit 0; }
  KernelReport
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
