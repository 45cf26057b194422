// The checks one doctor makes by itself: the mount, locks between two opens
// of one file, a lock beyond the end of a file, the sharing modes, direct
// transfers and the time of one locked transaction. Two opens made by one
// process stand for two stations here, as the locks belong to the open.
#pragma once
#include <string>
#include <vector>

#include "doctor/Check.h"
#include "doctor/Mount.h"

// Every check in the order shown; `token` makes this doctor's file names
// its own. The files are removed before it returns.
std::vector<DoctorCheck> LocalChecks(const std::string& token, ShareKind* kind);
