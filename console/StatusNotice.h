// A notice on the status row that stands in for what the row showed: the
// row is saved as the first notice appears and given back as it is cleared,
// so whatever the station was showing there (the prompt, a waiting count)
// comes back unchanged.
#pragma once

// Shows `text` centred in the status area of row 18, replacing an earlier
// notice.
void ShowStatusNotice(const char* text);
// Gives the row back as it was before the first notice; nothing when none
// is shown.
void ClearStatusNotice();
