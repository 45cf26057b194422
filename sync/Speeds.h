// The speeds of the group: this station's final speed published in its data
// record, and the sum of the speeds the stations in the group published.
// Each step that fails ends the program.
#pragma once
#include <cstdint>

// Publishes `speed` (hundredths of KB/s) in this station's data record.
void PublishSpeed(int32_t speed);
// The sum, in KB/s, of the speeds in the data records of every number handed
// out whose station is still in the group.
double PublishedSpeedTotal();
