// The parameter panel: the four parameters of the shared record and the
// number of stations, in the value column, the editor's selected line
// highlighted.
#pragma once

// Refreshes syncRecord and writes the four parameters and the station count;
// a background call (non-zero) leaves a selected numeric line untouched.
void ShowParameters(int inBackground);
