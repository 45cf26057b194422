// What the mount of a share says before anything is tried on it: the kind of
// file system, the options known to keep locks or data on one client, and
// the settings that mend each failure, by kind of file system.
#pragma once
#include <string>

#include "doctor/Check.h"
#include "platform/Mounts.h"

enum class ShareKind { kLocal, kNfs, kSmb, kGluster, kFuseWithoutLocks, kOther };

ShareKind KindOf(const std::string& type);

// The "file system" check: a failure for each option (or file system) that
// keeps byte-range locks or cached data on this client.
DoctorCheck JudgeMount(const MountFacts& facts);

// The setting that mends a failure of check `name` on a share of `kind`:
// the mends of the options the last JudgeMount found, where those explain
// the failure, or else the kind's usual advice.
std::string MendFor(const std::string& name, ShareKind kind);
