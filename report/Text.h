// The group runs as a text table for the terminal, 80 columns wide, and
// the phrases the other forms share with it.
#pragma once
#include <string>
#include <vector>

#include "results/GroupRuns.h"

// "write, sequential, 4096 bytes x 1000, nfs4"
std::string RunTitle(const LogLine& line);
// "2026-12-21 20:31:05 UTC" from "2026-12-21T20:31:05Z".
std::string ReadableStart(const std::string& start);
// Text from the log as it may be shown: only printable ASCII (anything else
// a '?'), at most `width` characters.
std::string Printable(const std::string& text, size_t width);
// The warning of a run whose stations did not all run together; empty
// when they did.
std::string TogetherWarning(const GroupRun& run);

// The block of run `index`.
std::string RunBlock(const std::vector<GroupRun>& runs, size_t index);
// One block per group run, in the order they began.
std::string ReportText(const std::vector<GroupRun>& runs);
