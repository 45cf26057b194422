// The speeds of the group: this station's final speed published in its data
// record, and the speeds the stations in the group published, one by one and
// summed. Each step that fails ends the program.
#pragma once
#include <cstdint>
#include <vector>

struct StationSpeed {
    int16_t station;  // station number
    int32_t speed;    // last published speed, hundredths of KB/s
};

// Publishes `speed` (hundredths of KB/s) in this station's data record.
void PublishSpeed(int32_t speed);
// The data records of every number handed out whose station is still in the
// group, in station order.
std::vector<StationSpeed> PublishedSpeeds();
// Their sum in KB/s, added up in station order.
double SumOfSpeeds(const std::vector<StationSpeed>& speeds);
// The sum, in KB/s, of the speeds in the data records of every number handed
// out whose station is still in the group.
double PublishedSpeedTotal();
