// The doctor's report: the table a person reads, the JSON object a script
// reads, the verdict and the exit status, all from the same checks.
#pragma once
#include <string>

#include "doctor/Check.h"

enum class Verdict { kSound, kUnsound, kCannotTell };

// Unsound when any check of any host failed; cannot tell when none failed
// but one could not be made; sound otherwise (checks not run aside).
Verdict JudgeReport(const DoctorReport& report);
// 0 sound, 1 unsound, 2 cannot tell.
int VerdictStatus(Verdict verdict);
// One line, the same at every host of a group.
std::string VerdictLine(const DoctorReport& report);

std::string ReportTable(const DoctorReport& report);
std::string ReportJson(const DoctorReport& report);
