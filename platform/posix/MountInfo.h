// Lines of /proc/self/mountinfo and the choice among them of the mount that
// holds a path; apart from reading the file so that tests can feed lines.
#pragma once
#include <string>
#include <vector>

#include "platform/Mounts.h"

struct MountInfoLine {
    unsigned major = 0;
    unsigned minor = 0;
    MountFacts facts;
};

// One line: "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] -
// TYPE SOURCE SUPEROPTIONS", with \ooo escapes in the paths. False for a
// line that does not read so.
bool ParseMountInfoLine(const std::string& line, MountInfoLine* parsed);

// Among `lines`, the mount of device (major, minor) whose mount point is the
// longest leading part of `resolvedPath` (several mounts share a device
// when one is a bind mount of the other); the last such line wins, as the
// later mount covers the earlier. Nullptr when none.
const MountInfoLine* PickMount(const std::vector<MountInfoLine>& lines, unsigned major, unsigned minor,
                               const std::string& resolvedPath);
