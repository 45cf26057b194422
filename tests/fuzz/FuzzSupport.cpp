/*
 * Brackets one fuzz input: the begin step moves into an emptied scratch directory and puts shared
 * station state back to starting values, and the end step closes handles, empties the directory
 * and moves back. The two must be called in pairs, since the begin step stores the descriptor of
 * the directory to return to and the end step consumes it. In between, a target moves the virtual
 * time by changing a global that the clock hook reads. The peek and poke helpers open the sync
 * file by its relative name, so they work only between those two calls.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "input/EditorState.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/headless/Headless.h"
#include "sync/Membership.h"

int64_t fuzzClockMs = 0;

namespace {

std::string scratch;  // the scratch directory, made on first use
int homeFd = -1;      // the current directory outside an input

// Deletes entries relative to the opened directory, so it works whatever the current directory is
// at exit.
void RemoveScratch() {
    if (scratch.empty()) return;
    if (DIR* dir = opendir(scratch.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                unlinkat(dirfd(dir), entry->d_name, 0);
            }
        }
        closedir(dir);
    }
    rmdir(scratch.c_str());
}

// Works on the current directory, so call it only while that is the scratch directory; anywhere
// else it would delete unrelated files. Subdirectories stay, because unlinkat without AT_REMOVEDIR
// refuses them.
void EmptyScratch() {
    DIR* dir = opendir(".");
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

void ThrowExit(int status) { throw StationExit{status}; }

// Time wraps at midnight while the date stays fixed. For example, 36001230 ms gives 10:00:01 and
// 23 hundredths.
void VirtualClock(DATETIME* dateTime) {
    int64_t ms = fuzzClockMs % (24 * 3600 * 1000);
    *dateTime = DATETIME{};
    dateTime->hours = static_cast<uint8_t>(ms / 3600000);
    dateTime->minutes = static_cast<uint8_t>(ms / 60000 % 60);
    dateTime->seconds = static_cast<uint8_t>(ms / 1000 % 60);
    dateTime->hundredths = static_cast<uint8_t>(ms / 10 % 100);
    dateTime->day = 1;
    dateTime->month = 1;
    dateTime->year = 2000;
}

// The sync file opened raw, without a presence lock: it does not count as an
// open for the sharing modes.
int RawOpen() { return open(kSyncFileName, O_RDWR | O_CLOEXEC); }

}  // namespace

// The sanitizers' own report line. libFuzzer runs with the target's standard
// error closed (its fatal reports would flood the log) and points the
// sanitizers' reports at its own copy; the replay build has no sanitizer.
extern "C" void __sanitizer_report_error_summary(const char* summary) __attribute__((weak));

// Ends through abort, which skips atexit handlers, so the scratch directory remains after a
// finding.
void FuzzFail(const char* what) {
    std::string line = std::string("FUZZ FINDING: ") + what;
    fprintf(stderr, "%s\n", line.c_str());
    if (__sanitizer_report_error_summary) __sanitizer_report_error_summary(line.c_str());
    abort();
}

void FuzzBeginInput(const char* target) {
    if (scratch.empty()) {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
        std::string pattern = std::string(base) + "/nptest-fuzz-" + target + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) FuzzFail("cannot make the scratch directory");
        // mkdtemp fills in the pattern in place, so the name is kept, and its removal registered,
        // only once the directory exists.
        scratch = pattern;
        atexit(RemoveScratch);
    }
    // Opened before chdir, while "." still names the directory to return to.
    homeFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (homeFd < 0 || chdir(scratch.c_str()) != 0) FuzzFail("cannot enter the scratch directory");
    EmptyScratch();
    HeadlessReset();
    HeadlessSetExit(ThrowExit);
    lastError = 0;
    syncFile = -1;
    syncRecord = kInitialSyncRecord;
    dataRecord = DataRecord{0, 0};
    myStation = 0;
    CountBackIn();
    parameter = 0;
    mode = kModeChoice;
    ix = 0;
    inbuff[0] = '\0';
    ch = 0;
}

void FuzzEndInput() {
    for (int16_t handle = 3; handle < kMaxHandles; ++handle) FileClose(handle);
    HeadlessReset();
    EmptyScratch();
    if (fchdir(homeFd) != 0) FuzzFail("cannot return from the scratch directory");
    close(homeFd);
    homeFd = -1;
}

void FuzzUseVirtualClock() { HeadlessSetClock(VirtualClock); }

// On failure the caller's record is left untouched.
bool FuzzPeekSyncRecord(SyncRecord* record) {
    int fd = RawOpen();
    uint8_t bytes[kSyncRecordSize];
    bool whole = fd >= 0 && pread(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
    if (fd >= 0) close(fd);
    if (whole) *record = DecodeSyncRecord(bytes);
    return whole;
}

// Replaces all 12 bytes, so a caller changing one field must start from a peeked record. The file
// must already exist, as the open does not create it.
void FuzzPokeSyncRecord(const SyncRecord& record) {
    uint8_t bytes[kSyncRecordSize];
    EncodeSyncRecord(record, bytes);
    int fd = RawOpen();
    if (fd < 0 || pwrite(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        FuzzFail("cannot write the shared record");
    }
    close(fd);
}

bool FuzzPeekDataRecord(int16_t station, DataRecord* record) {
    int fd = RawOpen();
    uint8_t bytes[kDataRecordSize];
    bool whole = fd >= 0 && pread(fd, bytes, sizeof bytes, DataRecordOffset(station)) ==
                                static_cast<ssize_t>(sizeof bytes);
    if (fd >= 0) close(fd);
    if (whole) *record = DecodeDataRecord(bytes);
    return whole;
}

// Writing past the end extends the file with zeros: poking station 4 at offset 27 into a 17-byte
// file leaves stations 2 and 3 reading as not in use.
void FuzzPokeDataRecord(int16_t station, const DataRecord& record) {
    uint8_t bytes[kDataRecordSize];
    EncodeDataRecord(record, bytes);
    int fd = RawOpen();
    if (fd < 0 || pwrite(fd, bytes, sizeof bytes, DataRecordOffset(station)) != static_cast<ssize_t>(sizeof bytes)) {
        FuzzFail("cannot write a data record");
    }
    close(fd);
}
