/*
 * Gives the tests timed pipe I/O, child processes, scratch directories and direct access to the
 * sync file. Timeouts become absolute deadlines on the NowMs clock, so retries after a signal
 * don't lengthen a wait. A child from SpawnProgram is driven through WriteFull and the read
 * functions and finally reaped by WaitExit. EditAsOtherStation plays another station by changing
 * the sync file under the record lock, while ReadSharedRecord looks at it without locking.
 */
#include "tests/support/TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

// The monotonic clock doesn't jump when the wall clock is set, so differences are real durations.
// 5 s and 250000000 ns give 5250.
int64_t NowMs() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Collects the numbers first and closes afterwards: the listing includes the descriptor opendir
// itself uses, and closing that inside the loop would cut the scan short. Its number stays in the
// list, but closedir has already released it. Descriptors 0 to 2 are kept whatever `keep` holds.
void CloseInherited(const std::vector<int>& keep) {
    std::vector<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') fds.push_back(atoi(entry->d_name));
        }
        closedir(dir);
    }
    for (int fd : fds) {
        if (fd > 2 && std::find(keep.begin(), keep.end(), fd) == keep.end()) close(fd);
    }
}

namespace {

// Waits until `fd` has input or its end; false when the deadline passed.
bool AwaitInput(int fd, int64_t deadline) {
    for (;;) {
        // Recomputed on each pass, so an interrupted poll resumes with only the time left. A
        // timeout of 0 gives up here even when input is ready.
        int left = static_cast<int>(deadline - NowMs());
        if (left <= 0) return false;
        struct pollfd waiting = {fd, POLLIN, 0};
        int ready = poll(&waiting, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        // A hang-up also makes poll return 1, so the caller goes on to read and finds the end
        // there.
        return ready > 0;
    }
}

}  // namespace

// A result below `count` means the deadline, the end of input or a read error; the bytes that did
// arrive are in `buffer`.
size_t ReadFull(int fd, void* buffer, size_t count, int timeoutMs) {
    char* at = static_cast<char*>(buffer);
    size_t done = 0;
    int64_t deadline = NowMs() + timeoutMs;
    while (done < count) {
        if (!AwaitInput(fd, deadline)) break;
        ssize_t moved = read(fd, at + done, count - done);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) break;
        done += static_cast<size_t>(moved);
    }
    return done;
}

// Tests `done` before the first read, so text that already satisfies it returns at once. Reads
// take up to 512 bytes, so `text` may end up holding more than `done` asked for; pass the same
// string again to keep that surplus.
void ReadUntil(int fd, std::string& text, const std::function<bool(const std::string&)>& done, int timeoutMs) {
    int64_t deadline = NowMs() + timeoutMs;
    char chunk[512];
    while (!done(text)) {
        if (!AwaitInput(fd, deadline)) return;
        ssize_t moved = read(fd, chunk, sizeof chunk);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) return;
        text.append(chunk, static_cast<size_t>(moved));
    }
}

std::string ReadToEnd(int fd, int timeoutMs) {
    std::string text;
    // The condition is never met, so only the end, an error or the deadline stops the reading.
    ReadUntil(fd, text, [](const std::string&) { return false; }, timeoutMs);
    return text;
}

bool WriteFull(int fd, const void* buffer, size_t count) {
    const char* at = static_cast<const char*>(buffer);
    while (count > 0) {
        ssize_t moved = write(fd, at, count);
        if (moved < 0 && errno == EINTR) continue;
        if (moved <= 0) return false;
        at += moved;
        count -= static_cast<size_t>(moved);
    }
    return true;
}

// Follows the shell's convention: an exit code passes through, and death by SIGTERM (15) gives
// 143.
int ExitStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

// Polls every 2 ms, since waitpid has no timeout. -1 stands for a failed waitpid as well as a
// passed deadline; in the latter case the child is killed and reaped first, so no zombie remains.
int WaitExit(pid_t pid, int timeoutMs) {
    int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return ExitStatus(status);
        if (done < 0) return -1;
        if (NowMs() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(2000);
    }
}

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
    std::string text = FileText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::filesystem::path MakeScratchDir(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("nptest-" + name + "-XXXXXX")).string();
    // mkdtemp overwrites the X's in place, so `pattern` is the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make " << pattern << ": " << strerror(errno);
        return {};
    }
    return pattern;
}

ScratchDir EnterScratchDir(const std::string& name) {
    // The home directory is recorded before chdir. An empty `dir` tells LeaveScratchDir there is
    // nothing to remove.
    ScratchDir scratch{std::filesystem::current_path(), MakeScratchDir(name)};
    if (!scratch.dir.empty() && chdir(scratch.dir.c_str()) != 0) {
        ADD_FAILURE() << "cannot enter " << scratch.dir << ": " << strerror(errno);
        std::filesystem::remove_all(scratch.dir);
        scratch.dir.clear();
    }
    return scratch;
}

void LeaveScratchDir(const ScratchDir& scratch) {
    // Goes home first, so the process isn't standing in the directory it deletes. The error_code
    // overload keeps a failed removal from throwing.
    std::filesystem::current_path(scratch.home);
    if (!scratch.dir.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(scratch.dir, ignored);
    }
}

SyncRecord ReadSharedRecord(const std::filesystem::path& sync) {
    uint8_t bytes[kSyncRecordSize] = {};
    int fd = open(sync.c_str(), O_RDONLY);
    // EXPECT, because ASSERT can't be used in a function that returns a value.
    EXPECT_GE(fd, 0) << sync;
    EXPECT_EQ(pread(fd, bytes, sizeof bytes, 0), static_cast<ssize_t>(sizeof bytes));
    close(fd);
    return DecodeSyncRecord(bytes);
}

namespace {

// The locked part of EditAsOtherStation, on an open of the sync file.
void Transaction(int fd, const std::function<void(SyncRecord&)>& change,
                 const std::vector<std::pair<int16_t, DataRecord>>& dataRecords) {
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = kSyncRecordSize;
    // This lock belongs to the open file description, not the process, so it also excludes other
    // opens within this same process. It waits without limit: a `change` that called
    // EditAsOtherStation on the same file would never return.
    ASSERT_EQ(fcntl(fd, F_OFD_SETLKW, &range), 0);
    uint8_t bytes[kSyncRecordSize];
    ASSERT_EQ(pread(fd, bytes, sizeof bytes, 0), static_cast<ssize_t>(sizeof bytes));
    SyncRecord record = DecodeSyncRecord(bytes);
    change(record);
    for (const auto& [station, data] : dataRecords) {
        uint8_t dataBytes[kDataRecordSize];
        EncodeDataRecord(data, dataBytes);
        ASSERT_EQ(pwrite(fd, dataBytes, sizeof dataBytes, DataRecordOffset(station)),
                  static_cast<ssize_t>(sizeof dataBytes));
    }
    // Written after the data records, so a reader that takes no lock can't see the new shared
    // record before the data that goes with it.
    EncodeSyncRecord(record, bytes);
    ASSERT_EQ(pwrite(fd, bytes, sizeof bytes, 0), static_cast<ssize_t>(sizeof bytes));
}

}  // namespace

void EditAsOtherStation(const std::filesystem::path& sync, const std::function<void(SyncRecord&)>& change,
                        const std::vector<std::pair<int16_t, DataRecord>>& dataRecords) {
    int fd = open(sync.c_str(), O_RDWR);
    ASSERT_GE(fd, 0) << sync;
    Transaction(fd, change, dataRecords);
    close(fd);  // the only open of its description: the lock goes with it, even after a failed check
}

// On failure the returned Spawned is left as constructed and every pipe end is closed. On success
// the caller owns the three descriptors and must reap the child.
Spawned SpawnProgram(const char* program, const std::filesystem::path& cwd, const std::vector<std::string>& args) {
    int inPipe[2], outPipe[2], errPipe[2];
    Spawned spawned;
    if (pipe(inPipe) != 0) return spawned;
    if (pipe(outPipe) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return spawned;
    }
    if (pipe(errPipe) != 0) {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1]}) close(fd);
        return spawned;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // Drops the original pipe ends too. If the child kept the write end of its own stdin, it
        // would never see end of input.
        CloseInherited({});
        if (chdir(cwd.c_str()) != 0) _exit(120);
        std::vector<const char*> argv{program};
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        execv(program, const_cast<char* const*>(argv.data()));
        // Reached only if execv failed. 121 here and 120 above tell a program that didn't start
        // from a directory that couldn't be entered.
        _exit(121);
    }
    close(inPipe[0]);
    // While the parent held this write end, reading the child's output would never reach its end.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        for (int fd : {inPipe[1], outPipe[0], errPipe[0]}) close(fd);
        return spawned;
    }
    spawned.pid = pid;
    spawned.in = inPipe[1];
    spawned.out = outPipe[0];
    spawned.err = errPipe[0];
    return spawned;
}
