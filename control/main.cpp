// nptest: measures the file throughput stations get from a shared server
// directory. Start it with that directory as the current directory; it takes
// nothing from its command line or environment.
#include "control/Station.h"
#include "platform/Process.h"

int main() {
    PlatformStart();
    StationMain();
}
