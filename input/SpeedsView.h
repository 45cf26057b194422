// The view of every station's last published speed, drawn over the results
// and status areas of the screen (rows 9-19 from column 14) while the
// operator looks at it, and what lay under it put back afterwards. It only
// draws: reading the speeds and the keys that page it belong to the editor.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sync/Speeds.h"

constexpr int16_t kSpeedsPerPage = 8;

// Slowest first; equal speeds in station order.
std::vector<StationSpeed> SlowestFirst(std::vector<StationSpeed> speeds);
// Pages the view takes for `count` stations; at least 1.
int16_t SpeedsPages(size_t count);
// Keeps the cells the view covers, and puts them back.
void SaveUnderSpeedsView();
void RestoreUnderSpeedsView();
// Page `page` (from 0) of `slowestFirst`: station, KB/s and share of the
// aggregate, every station of the lowest speed marked as the slowest.
void DrawSpeedsView(const std::vector<StationSpeed>& slowestFirst, int16_t page);
