// For tests and test tools only: a station that takes the lock for every
// refresh, as stations built before refreshes went without it do, so that
// a group mixing the two can be tested. No station of the product sets it.
#pragma once

extern bool lockEveryRefresh;  // every refresh one locked transaction
