// What the test programs share around their tests: the monotonic clock in
// milliseconds, the descriptors a forked child must drop, a program started
// on pipes, whole reads and writes on pipes that give up after a timeout,
// waiting for a child by its pid, whole-file reads, a fresh scratch
// directory under the temporary directory (made current and later removed),
// and another station's transaction on the shared record of a sync file,
// taken under the same lock on its first 12 bytes that the stations use.
// Waits here always end at a deadline; none of them decides a test by how
// long something took.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sync/SyncFile.h"

// Milliseconds of the monotonic clock.
int64_t NowMs();

// Closes every descriptor above 2 but those in `keep`: a child must not keep
// the parent's opens (an inherited open shares its locks) nor other
// children's pipe ends (they would hide the end of its own pipe).
void CloseInherited(const std::vector<int>& keep);

// Reads exactly `count` bytes; fewer at end of input or after `timeoutMs`.
size_t ReadFull(int fd, void* buffer, size_t count, int timeoutMs = 30000);
// Appends what `fd` delivers to `text` until `done` holds for it, the input
// ends, or the time is up.
void ReadUntil(int fd, std::string& text, const std::function<bool(const std::string&)>& done,
               int timeoutMs = 30000);
// Everything until end of input, or what came before `timeoutMs`.
std::string ReadToEnd(int fd, int timeoutMs = 30000);
// Writes all `count` bytes; false when the descriptor took no more.
bool WriteFull(int fd, const void* buffer, size_t count);

// A program started with its three standard streams on pipes.
struct Spawned {
    pid_t pid = -1;  // -1 when it could not be started
    int in = -1;     // its standard input, to write
    int out = -1;    // its standard output, to read
    int err = -1;    // its standard error, to read
};
// Starts `program` with `args` in directory `cwd`; it keeps none of this
// process's other descriptors. A child that cannot enter `cwd` ends with
// 120, one that cannot be run with 121.
Spawned SpawnProgram(const char* program, const std::filesystem::path& cwd, const std::vector<std::string>& args);

// A status from waitpid as a number: the exit code, 128 + the signal that
// ended the process, or -1.
int ExitStatus(int waitStatus);
// Waits for the child's end and returns ExitStatus; a child that outlives
// `timeoutMs` is killed by its pid and reaped, and the result is -1.
int WaitExit(pid_t pid, int timeoutMs = 30000);

// The whole content of a file; empty when it cannot be read.
std::string FileText(const std::filesystem::path& path);
std::vector<uint8_t> FileBytes(const std::filesystem::path& path);

// A fresh directory "nptest-<name>-XXXXXX" under the temporary directory;
// empty, with a test failure, when it cannot be made.
std::filesystem::path MakeScratchDir(const std::string& name);

struct ScratchDir {
    std::filesystem::path home;  // the current directory before
    std::filesystem::path dir;   // the fresh one; empty when it could not be entered
};
// Makes a scratch directory and makes it the current directory.
ScratchDir EnterScratchDir(const std::string& name);
// Returns to `home` and removes the scratch directory with all in it.
void LeaveScratchDir(const ScratchDir& scratch);

// The shared record as it stands in the sync file at `sync`, read without
// the lock.
SyncRecord ReadSharedRecord(const std::filesystem::path& sync);
// One transaction of another station: locks the shared record, reads it,
// applies `change`, writes `dataRecords` (station, record) and the changed
// record in the same transaction, as a join writes its own, and lets go.
void EditAsOtherStation(const std::filesystem::path& sync, const std::function<void(SyncRecord&)>& change,
                        const std::vector<std::pair<int16_t, DataRecord>>& dataRecords = {});
