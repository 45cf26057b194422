// Reading the kernel's mount table.
#include "platform/posix/MountInfo.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/LastError.h"
#include "platform/posix/ErrnoMap.h"

namespace {

// Undoes the kernel's octal escapes (\040 for a blank, \011, \012, \134).
std::string Unescape(const std::string& field) {
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        // A first digit of at most 3 keeps the value within one byte (\377 is 255). A backslash
        // without three such digits after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// Whether mount point `point` holds `path`: equal, or a leading part of it
// that ends at a '/'.
bool Holds(const std::string& point, const std::string& path) {
    if (path.compare(0, point.size(), point) != 0) return false;
    // "/data" holds "/data/x" but not "/database", where path[5] is 'b'. The root needs its own
    // case because its slash is already part of the matched prefix.
    return path.size() == point.size() || point == "/" || path[point.size()] == '/';
}

}  // namespace

// Splits on blanks first and unescapes afterwards, so a mount point containing \040 stays one
// field. On false, *parsed is left untouched.
bool ParseMountInfoLine(const std::string& line, MountInfoLine* parsed) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string field; in >> field;) fields.push_back(field);
    // Six fixed fields, optional ones, the separator, three more.
    size_t separator = 6;
    while (separator < fields.size() && fields[separator] != "-") ++separator;
    // Without a "-" the search stops at fields.size(), so this test also rejects a line that has
    // no separator.
    if (fields.size() < 6 || separator + 2 >= fields.size()) return false;
    unsigned major = 0, minor = 0;
    char colon = 0, rest = 0;
    std::istringstream device(fields[2]);
    // The extra read must fail: "8:1" passes, "8:1x" does not.
    if (!(device >> major >> colon >> minor) || colon != ':' || (device >> rest)) return false;
    MountInfoLine result;
    result.major = major;
    result.minor = minor;
    result.facts.mountPoint = Unescape(fields[4]);
    result.facts.type = fields[separator + 1];
    result.facts.source = Unescape(fields[separator + 2]);
    result.facts.options = fields[5];
    // Options of the mount come first, then those of the file system, as in "rw,noatime,rw".
    if (separator + 3 < fields.size()) result.facts.options += "," + fields[separator + 3];
    *parsed = result;
    return true;
}

// The result points into `lines` and is valid only as long as that vector is unchanged; null means
// no match.
const MountInfoLine* PickMount(const std::vector<MountInfoLine>& lines, unsigned major, unsigned minor,
                               const std::string& resolvedPath) {
    const MountInfoLine* best = nullptr;
    for (const MountInfoLine& line : lines) {
        if (line.major != major || line.minor != minor || !Holds(line.facts.mountPoint, resolvedPath)) continue;
        // The longest mount point wins. On equal length >= takes the later line, since a later
        // mount on the same point covers the earlier one.
        if (best == nullptr || line.facts.mountPoint.size() >= best->facts.mountPoint.size()) best = &line;
    }
    return best;
}

bool MountOf(const char* path, MountFacts* facts) {
    struct stat file {};
    char resolved[PATH_MAX];
    // Both calls follow symbolic links, so the device number and the resolved path describe the
    // same target.
    if (stat(path, &file) != 0 || realpath(path, resolved) == nullptr) {
        lastError = TranslateErrno(FileOperation::Open, errno);
        return false;
    }
    std::ifstream table("/proc/self/mountinfo");
    std::vector<MountInfoLine> lines;
    for (std::string text; std::getline(table, text);) {
        MountInfoLine line;
        if (ParseMountInfoLine(text, &line)) lines.push_back(line);
    }
    const MountInfoLine* found = PickMount(lines, major(file.st_dev), minor(file.st_dev), resolved);
    if (found == nullptr) {
        // No system call has failed here, so ENOENT is passed explicitly instead of a stale errno.
        lastError = TranslateErrno(FileOperation::Open, ENOENT);
        return false;
    }
    *facts = found->facts;
    return true;
}

std::string CurrentDirectory() {
    char path[PATH_MAX];
    return getcwd(path, sizeof path) != nullptr ? path : ".";
}
