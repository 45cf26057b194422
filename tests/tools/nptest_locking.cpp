// nptest_locking: the station program with every refresh a locked
// transaction, as stations built before refreshes went without the lock
// behave; for tests of a group that mixes the two kinds.
#include "control/Station.h"
#include "platform/Process.h"
#include "sync/LockedRefresh.h"

int main() {
    lockEveryRefresh = true;
    PlatformStart();
    StationMain();
}
