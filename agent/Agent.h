// A station without a terminal: the same station as the interactive one,
// driven by its options and by commands on standard input instead of keys,
// reporting what happens as JSON lines (agent/Events.h).
#pragma once

#include "agent/Options.h"

// Joins the group in the current directory and acts as told until it
// leaves; ends the process as an interactive station ends.
[[noreturn]] void AgentMain(const AgentOptions& options);
