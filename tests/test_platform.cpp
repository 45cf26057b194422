// File services on real files in a fresh directory, with other stations as
// real child processes: sharing modes, deletes, the handle table, short
// counts, the record lock's waiting, and the last-error numbers.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Mounts.h"
#include "platform/Process.h"
#include "platform/posix/ErrnoMap.h"
#include "platform/posix/MountInfo.h"
#include "sync/SyncFile.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kShared = "NET$TEST.SYN";

int CountOpenFds() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count - 1;  // the directory stream itself
}

// True when one of this process's descriptors is on a file whose name is gone.
bool HoldsDeletedFile(const char* name) {
    bool found = false;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            char path[300], target[4096];
            snprintf(path, sizeof path, "/proc/self/fd/%s", entry->d_name);
            ssize_t length = readlink(path, target, sizeof target - 1);
            if (length <= 0) continue;
            target[length] = '\0';
            if (strstr(target, name) && strstr(target, "(deleted)")) found = true;
        }
        closedir(dir);
    }
    return found;
}

void PutFile(const char* name, const std::string& content) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << content;
}

bool Exists(const char* name) {
    struct stat info {};
    return stat(name, &info) == 0;
}

// A fresh directory per test as the current directory; every child started
// through it is killed and reaped at the end, every handle closed.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);  // a station that died must fail the test, not end it
        scratch = EnterScratchDir("platform");
        ASSERT_FALSE(scratch.dir.empty());
        CloseHandles();
        lastError = 0;
    }

    void TearDown() override {
        for (Holder& holder : holders) {
            kill(holder.pid, SIGKILL);
            WaitExit(holder.pid);
            close(holder.command);
            close(holder.report);
        }
        CloseHandles();
        LeaveScratchDir(scratch);
    }

    static void CloseHandles() {
        int16_t saved = lastError;
        for (int16_t handle = 3; handle < kMaxHandles; ++handle) FileClose(handle);
        lastError = saved;
    }

    // A child that runs `take`, reports the int32 it returns, then keeps what
    // it took until it is told to let go (one command byte, or the end of the
    // command pipe), runs `release` on that int32 and reports its int64
    // result.
    struct Holder {
        pid_t pid;
        int command;  // parent -> child
        int report;   // child -> parent
    };

    Holder StartHolder(std::function<int32_t()> take,
                       std::function<int64_t(int32_t)> release = [](int32_t) { return int64_t{0}; }) {
        int toChild[2], fromChild[2];
        EXPECT_EQ(pipe(toChild), 0);
        EXPECT_EQ(pipe(fromChild), 0);
        fflush(stdout);
        fflush(stderr);
        pid_t pid = fork();
        if (pid == 0) {
            CloseInherited({toChild[0], fromChild[1]});
            int32_t taken = take();
            WriteFull(fromChild[1], &taken, sizeof taken);
            char byte;
            ReadFull(toChild[0], &byte, 1, 600000);
            int64_t released = release(taken);
            WriteFull(fromChild[1], &released, sizeof released);
            _exit(0);
        }
        close(toChild[0]);
        close(fromChild[1]);
        holders.push_back(Holder{pid, toChild[1], fromChild[0]});
        return holders.back();
    }

    static int32_t Taken(const Holder& holder) {
        int32_t taken = -99;
        EXPECT_EQ(ReadFull(holder.report, &taken, sizeof taken), sizeof taken) << "holder never reported";
        return taken;
    }

    static void Release(const Holder& holder) { WriteFull(holder.command, "x", 1); }

    static int64_t Released(const Holder& holder) {
        int64_t released = -99;
        EXPECT_EQ(ReadFull(holder.report, &released, sizeof released), sizeof released) << "holder never let go";
        return released;
    }

    // Runs `body` in a child; its text (empty when every check held) comes
    // back through a pipe.
    std::string InChild(std::function<std::string()> body) {
        int channel[2];
        EXPECT_EQ(pipe(channel), 0);
        fflush(stdout);
        fflush(stderr);
        pid_t pid = fork();
        if (pid == 0) {
            CloseInherited({channel[1]});
            std::string text = body();
            WriteFull(channel[1], text.data(), text.size());
            _exit(0);
        }
        close(channel[1]);
        std::string text = ReadToEnd(channel[0]);
        close(channel[0]);
        EXPECT_EQ(WaitExit(pid), 0);
        return text;
    }

    ScratchDir scratch;
    std::vector<Holder> holders;
};

// Appends a line to `failures` when `condition` does not hold (for checks
// made inside child processes).
#define CHILD_CHECK(failures, condition) \
    do { \
        if (!(condition)) (failures) += std::string(#condition) + " (line " + std::to_string(__LINE__) + ")\n"; \
    } while (0)

// ---------------------------------------------------------------------------
// Sharing modes and deletes

enum class Open { Shared, Exclusive };
enum class Where { OtherProcess, SameProcess };
// CloseAndDelete: a shared open of this process's own, closed and deleted.
enum class Op { CreateExclusive, OpenShared, OpenSharedOrAlone, Delete, CloseAndDelete };
enum class After { Absent, Unchanged, Empty };

struct Hold {
    Open kind;
    Where where;
};

struct SharingCase {
    const char* name;
    bool fileExists;  // holding "previous" before the holds are taken
    std::vector<Hold> holds;
    Op op;
    int16_t error;  // 0: the operation succeeds
    After after;
};

int16_t OpenAs(Open kind) { return kind == Open::Shared ? FileOpenShared(kShared) : FileCreateExclusive(kShared); }

TEST_F(PlatformTest, SharingModesAndDeleteAcrossProcesses) {
    const Hold otherShared{Open::Shared, Where::OtherProcess};
    const Hold otherExclusive{Open::Exclusive, Where::OtherProcess};
    const Hold sameShared{Open::Shared, Where::SameProcess};
    const Hold sameExclusive{Open::Exclusive, Where::SameProcess};
    const SharingCase cases[] = {
        {"create when absent", false, {}, Op::CreateExclusive, 0, After::Empty},
        {"create over a file nobody holds truncates it", true, {}, Op::CreateExclusive, 0, After::Empty},
        {"create while another process holds it shared", true, {otherShared}, Op::CreateExclusive, 13, After::Unchanged},
        {"create while another process holds it exclusive", true, {otherExclusive}, Op::CreateExclusive, 13, After::Empty},
        {"create while this process holds it shared", true, {sameShared}, Op::CreateExclusive, 13, After::Unchanged},
        {"create while this process holds it exclusive", true, {sameExclusive}, Op::CreateExclusive, 13, After::Empty},
        {"shared open when absent", false, {}, Op::OpenShared, 2, After::Absent},
        {"shared opens coexist across processes", true, {otherShared, otherShared, otherShared, sameShared},
         Op::OpenShared, 0, After::Unchanged},
        {"shared open while another process holds it exclusive", true, {otherExclusive}, Op::OpenShared, 13, After::Empty},
        {"shared open while this process holds it exclusive", true, {sameExclusive}, Op::OpenShared, 13, After::Empty},
        {"one open when absent begins the file alone", false, {}, Op::OpenSharedOrAlone, 0, After::Empty},
        {"one open over a file nobody holds begins it anew", true, {}, Op::OpenSharedOrAlone, 0, After::Empty},
        {"one open while another process holds it shared joins it", true, {otherShared, otherShared},
         Op::OpenSharedOrAlone, 0, After::Unchanged},
        {"one open while this process holds it shared joins it", true, {sameShared}, Op::OpenSharedOrAlone, 0,
         After::Unchanged},
        {"one open while another process holds it exclusive", true, {otherExclusive}, Op::OpenSharedOrAlone, 13,
         After::Empty},
        {"delete with no open left", true, {}, Op::Delete, 0, After::Absent},
        {"delete when absent", false, {}, Op::Delete, 2, After::Absent},
        {"delete while another process holds it shared", true, {otherShared}, Op::Delete, 13, After::Unchanged},
        {"delete while another process holds it exclusive", true, {otherExclusive}, Op::Delete, 13, After::Empty},
        {"delete while this process holds it shared", true, {sameShared}, Op::Delete, 13, After::Unchanged},
        {"close and delete the only open", true, {}, Op::CloseAndDelete, 0, After::Absent},
        {"close and delete while another process holds it shared", true, {otherShared, otherShared},
         Op::CloseAndDelete, 13, After::Unchanged},
        {"close and delete while this process holds it shared again", true, {sameShared}, Op::CloseAndDelete, 13,
         After::Unchanged},
    };
    for (const SharingCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fileExists) PutFile(kShared, "previous");
        std::vector<int16_t> mine;
        for (const Hold& hold : c.holds) {
            if (hold.where == Where::OtherProcess) {
                Open kind = hold.kind;
                ASSERT_GE(Taken(StartHolder([kind] { return int32_t{OpenAs(kind)}; })), 3);
            } else {
                mine.push_back(OpenAs(hold.kind));
                ASSERT_GE(mine.back(), 3);
            }
        }
        lastError = 0;
        bool alone = false;
        auto closeAndDelete = [] {
            int16_t handle = FileOpenShared(kShared);
            return handle < 0 ? handle : FileCloseAndDelete(handle, kShared);
        };
        int16_t result = c.op == Op::Delete              ? FileDelete(kShared)
                         : c.op == Op::CloseAndDelete    ? closeAndDelete()
                         : c.op == Op::OpenSharedOrAlone ? FileOpenSharedOrAlone(kShared, &alone)
                                                         : OpenAs(c.op == Op::OpenShared ? Open::Shared : Open::Exclusive);
        if (c.op == Op::OpenSharedOrAlone && result >= 0) {
            // Alone it holds the file as an exclusive create does, else as a
            // shared open does; the exclusive create it stands for, refused
            // by the holders, leaves its number.
            EXPECT_EQ(alone, c.after == After::Empty);
            EXPECT_EQ(lastError, alone ? 0 : 13);
            lastError = 0;
            int16_t other = alone ? FileOpenShared(kShared) : FileCreateExclusive(kShared);
            EXPECT_EQ(other, -1);
            EXPECT_EQ(lastError, 13);
            if (other >= 0) FileClose(other);
            lastError = 0;
        }
        if (c.error == 0) {
            EXPECT_GE(result, 0);
            EXPECT_EQ(lastError, 0);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(lastError, c.error);
        }
        switch (c.after) {
        case After::Absent: EXPECT_FALSE(Exists(kShared)); break;
        case After::Unchanged: EXPECT_EQ(FileBytes(kShared), std::vector<uint8_t>({'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'})); break;
        case After::Empty: EXPECT_TRUE(Exists(kShared)); EXPECT_TRUE(FileBytes(kShared).empty()); break;
        }
        if (c.op != Op::Delete && c.op != Op::CloseAndDelete && result >= 0) FileClose(result);
        for (int16_t handle : mine) FileClose(handle);
        for (Holder& holder : holders) {
            kill(holder.pid, SIGKILL);
            WaitExit(holder.pid);
            close(holder.command);
            close(holder.report);
        }
        holders.clear();
        unlink(kShared);
    }
}

// Opens that close and delete their file at one moment leave it deleted:
// the last of them to ask finds the others gone, whatever the order.
TEST_F(PlatformTest, OpensClosingAndDeletingAtOnceLeaveNoFile) {
    constexpr int kRounds = 100;
    constexpr int kOpens = 3;
    int left = 0;
    for (int round = 0; round < kRounds; ++round) {
        PutFile(kShared, "previous");
        int go[2], ready[2];
        ASSERT_EQ(pipe(go), 0);
        ASSERT_EQ(pipe(ready), 0);
        std::vector<pid_t> pids;
        for (int i = 0; i < kOpens; ++i) {
            fflush(stdout);
            pid_t pid = fork();
            if (pid == 0) {
                CloseInherited({go[0], ready[1]});
                int16_t handle = FileOpenShared(kShared);
                char byte = handle >= 0 ? 'y' : 'n';
                WriteFull(ready[1], &byte, 1);
                if (ReadFull(go[0], &byte, 1) != 1 || handle < 0) _exit(1);
                FileCloseAndDelete(handle, kShared);
                _exit(0);
            }
            pids.push_back(pid);
        }
        close(go[0]);
        close(ready[1]);
        char opened[kOpens] = {};
        ASSERT_EQ(ReadFull(ready[0], opened, kOpens), kOpens);
        ASSERT_EQ(std::string(opened, kOpens), std::string(kOpens, 'y'));
        WriteFull(go[1], "ggg", kOpens);
        close(go[1]);
        close(ready[0]);
        for (pid_t pid : pids) EXPECT_EQ(WaitExit(pid), 0);
        if (Exists(kShared)) ++left;
        unlink(kShared);
    }
    EXPECT_EQ(left, 0) << "of " << kRounds << " rounds";
}

// An exclusive create keeps everyone out for as long as it is held, and what
// it wrote is what the next shared open finds; a holder that dies releases
// the file as a closing one does.
TEST_F(PlatformTest, ExclusiveCreateHoldsTheFileUntilClosedOrGone) {
    Holder writer = StartHolder([] {
        int16_t handle = FileCreateExclusive(kShared);
        if (handle < 0 || FileWrite(handle, "station", 7) != 7) return int32_t{-1};
        return int32_t{handle};
    }, [](int32_t handle) { return int64_t{FileClose(static_cast<int16_t>(handle))}; });
    ASSERT_GE(Taken(writer), 3);
    EXPECT_EQ(FileOpenShared(kShared), -1);
    EXPECT_EQ(lastError, 13);
    Release(writer);
    EXPECT_EQ(Released(writer), 0);

    int16_t handle = FileOpenShared(kShared);
    ASSERT_GE(handle, 3);
    char bytes[16] = {};
    EXPECT_EQ(FileRead(handle, bytes, sizeof bytes), 7);
    EXPECT_STREQ(bytes, "station");
    FileClose(handle);

    Holder dying = StartHolder([] { return int32_t{FileOpenShared(kShared)}; });
    ASSERT_GE(Taken(dying), 3);
    EXPECT_EQ(FileCreateExclusive(kShared), -1);
    kill(dying.pid, SIGKILL);
    EXPECT_EQ(WaitExit(dying.pid), 128 + SIGKILL);
    handle = FileCreateExclusive(kShared);
    EXPECT_GE(handle, 3);
    FileClose(handle);
}

// Stations creating, opening and deleting the same name at full speed: no
// open may come back on a file whose name has just been removed.
TEST_F(PlatformTest, NoOpenEndsUpOnAJustDeletedFile) {
    constexpr int kProcesses = 4;
    constexpr int kRunMs = 1500;
    std::vector<int> reports;
    std::vector<pid_t> pids;
    for (int i = 0; i < kProcesses; ++i) {
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            CloseInherited({channel[1]});
            int32_t counts[2] = {0, 0};  // successful opens, opens on a deleted file
            int64_t end = NowMs() + kRunMs;
            for (int round = 0; NowMs() < end; ++round) {
                bool alone = false;
                int16_t handle = (round + i) % 3 == 0   ? FileCreateExclusive(kShared)
                                 : (round + i) % 3 == 1 ? FileOpenShared(kShared)
                                                        : FileOpenSharedOrAlone(kShared, &alone);
                if (handle >= 0) {
                    ++counts[0];
                    if (HoldsDeletedFile(kShared)) ++counts[1];
                    FileWrite(handle, "x", 1);
                    FileClose(handle);
                }
                FileDelete(kShared);
            }
            WriteFull(channel[1], counts, sizeof counts);
            _exit(0);
        }
        close(channel[1]);
        reports.push_back(channel[0]);
        pids.push_back(pid);
    }
    int32_t opens = 0;
    for (int i = 0; i < kProcesses; ++i) {
        int32_t counts[2] = {0, 0};
        EXPECT_EQ(ReadFull(reports[i], counts, sizeof counts), sizeof counts);
        EXPECT_EQ(counts[1], 0) << "process " << i << " got an open on a deleted file";
        opens += counts[0];
        close(reports[i]);
        EXPECT_EQ(WaitExit(pids[i]), 0);
    }
    printf("opens that raced deletes: %d\n", opens);
    EXPECT_GT(opens, 100);
}

// ---------------------------------------------------------------------------
// Handles

TEST_F(PlatformTest, FullHandleTableGives24AndClosesTheFileAgain) {
    PutFile(kShared, "group");
    std::string failures = InChild([] {
        std::string failures;
        std::vector<int16_t> opened;
        int before = CountOpenFds();
        for (int i = 0; i < kMaxHandles + 2; ++i) {
            int16_t handle = FileCreateTest(("VX$TEST." + std::to_string(100 + i)).c_str());
            if (handle == -1) break;
            CHILD_CHECK(failures, handle >= 3 && handle < kMaxHandles);
            opened.push_back(handle);
        }
        CHILD_CHECK(failures, !opened.empty());
        CHILD_CHECK(failures, lastError == 24);
        CHILD_CHECK(failures, CountOpenFds() == before + static_cast<int>(opened.size()));
        lastError = 0;
        CHILD_CHECK(failures, FileOpenShared(kShared) == -1);
        CHILD_CHECK(failures, lastError == 24);
        CHILD_CHECK(failures, CountOpenFds() == before + static_cast<int>(opened.size()));
        // The refused open kept no presence on the file: with one handle
        // free again, the exclusive create succeeds.
        FileClose(opened.back());
        int16_t exclusive = FileCreateExclusive(kShared);
        CHILD_CHECK(failures, exclusive >= 3);
        return failures;
    });
    EXPECT_EQ(failures, "");
}

TEST_F(PlatformTest, HandleOutsideTheTableGives9) {
    struct Operation {
        const char* name;
        std::function<int32_t(int16_t)> call;
    };
    char bytes[4] = {};
    const Operation operations[] = {
        {"read", [&](int16_t h) { return int32_t{FileRead(h, bytes, 4)}; }},
        {"read at", [&](int16_t h) { return int32_t{FileReadAt(h, 0, bytes, 4)}; }},
        {"write", [&](int16_t h) { return int32_t{FileWrite(h, bytes, 4)}; }},
        {"write at", [&](int16_t h) { return int32_t{FileWriteAt(h, 0, bytes, 4)}; }},
        {"seek", [](int16_t h) { return FileSeek(h, 0); }},
        {"close", [](int16_t h) { return int32_t{FileClose(h)}; }},
        {"lock", [](int16_t h) { return int32_t{FileTryLock(h, 12)}; }},
        {"lock probe", [](int16_t h) { return int32_t{FileLockHolder(h, 12)}; }},
        {"unlock", [](int16_t h) { return int32_t{FileUnlock(h, 12)}; }},
        {"flush", [](int16_t h) { return int32_t{FileFlushData(h)}; }},
        {"drop", [](int16_t h) { return int32_t{FileDropCachedData(h)}; }},
    };
    for (const Operation& operation : operations) {
        for (int16_t handle : {int16_t{20}, int16_t{21}, int16_t{255}, int16_t{32767}, int16_t{-1}, int16_t{11}}) {
            SCOPED_TRACE(std::string(operation.name) + " on handle " + std::to_string(handle));
            lastError = 0;
            EXPECT_EQ(operation.call(handle), -1);
            EXPECT_EQ(lastError, 9);
        }
    }
}

// ---------------------------------------------------------------------------
// Direct transfers of the test file

// Whether some descriptor of this process on `path` has O_DIRECT set, and
// how many descriptors it has on it.
struct Opens {
    int count = 0;
    bool direct = false;
};
Opens OpensOf(const std::filesystem::path& path) {
    Opens opens;
    const std::filesystem::path wanted = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (error || target != wanted) continue;
        ++opens.count;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        unsigned long flags = 0;
        while (info >> key) {
            if (key == "flags:") {
                info >> std::oct >> flags;
                break;
            }
        }
        if ((flags & O_DIRECT) != 0) opens.direct = true;
    }
    return opens;
}

TEST_F(PlatformTest, DirectTransfersWhereTheFileSystemTakesThem) {
    enum Kind { Tmpfs, BlockDisk };
    struct Case {
        const char* what;
        uint16_t count;
        bool aligned, writing;
        size_t fileBytes;  // the file before the probe: half '-', half '+'
        bool directOn[2];  // tmpfs, ext4/xfs
    };
    const Case cases[] = {
        {"1-byte write", 1, true, true, 0, {true, false}},
        {"512-byte write", 512, true, true, 0, {true, true}},
        {"4096-byte write, unaligned buffer", 4096, false, true, 0, {true, false}},
        {"4096-byte write, probed by a read", 4096, true, true, 8192, {true, true}},
        {"100-byte read", 100, true, false, 8192, {true, false}},
        {"4096-byte read", 4096, true, false, 8192, {true, true}},
    };
    alignas(4096) static char buffer[4097];
    for (const char* dir : {"/dev/shm", "."}) {
        struct statfs fileSystem {};
        ASSERT_EQ(statfs(dir, &fileSystem), 0) << dir;
        Kind kind;
        if (fileSystem.f_type == 0x01021994) {
            kind = Tmpfs;
        } else if (fileSystem.f_type == 0xEF53 || fileSystem.f_type == 0x58465342) {
            kind = BlockDisk;
        } else {
            continue;  // no known rule to hold this file system to
        }
        const std::filesystem::path name = std::filesystem::path(dir) / ("VX$TEST.d" + std::to_string(getpid()));
        for (const Case& c : cases) for (bool prepared : {false, true}) {
            SCOPED_TRACE(std::string(dir) + ": " + c.what + (prepared ? ", open made ahead" : ""));
            int16_t handle = FileCreateTest(name.c_str());
            ASSERT_GE(handle, 0);
            if (c.fileBytes > 0) {
                std::ofstream(name, std::ios::binary) << std::string(c.fileBytes / 2, '-') << std::string(c.fileBytes / 2, '+');
            }
            char* from = c.aligned ? buffer : buffer + 1;
            memset(buffer, '*', sizeof buffer);
            ASSERT_EQ(FileSeek(handle, static_cast<int32_t>(c.fileBytes / 2)), static_cast<int32_t>(c.fileBytes / 2));
            const bool expected = c.directOn[kind];
            // Made ahead, the probe leaves the start nothing to write.
            const std::string probed = c.fileBytes == 0 && expected ? std::string(c.count, '*') : "";
            if (prepared) {
                FilePrepareDirectTransfers(handle, from, c.count, c.writing);
                EXPECT_EQ(std::count(buffer, buffer + sizeof buffer, '*'), 4097);
                if (c.fileBytes == 0) {
                    EXPECT_EQ(FileText(name), probed) << "a write run's probe is made ahead";
                } else {
                    EXPECT_EQ(FileText(name).size(), c.fileBytes) << "a probe by reading changes nothing";
                }
                if (c.fileBytes == 0) std::filesystem::resize_file(name, 0);  // a write now would show
            }
            EXPECT_EQ(FileDirectTransfers(handle, from, c.count, c.writing), expected ? 1 : 0);
            EXPECT_EQ(OpensOf(name).direct, expected);
            EXPECT_EQ(std::count(buffer, buffer + sizeof buffer, '*'), 4097) << "the probe leaves the buffer alone";
            std::string contents = FileText(name);
            if (c.fileBytes == 0) {
                EXPECT_EQ(contents, prepared ? "" : probed) << "only a direct write probes by writing, once";
            } else {
                EXPECT_EQ(contents.size(), c.fileBytes) << "a probe by reading changes nothing";
                EXPECT_EQ(contents.find('*'), std::string::npos);
            }
            // The position is where it was, for direct transfers too.
            if (c.fileBytes > 0) {
                EXPECT_EQ(FileRead(handle, from, c.count), static_cast<int16_t>(c.count));
                EXPECT_EQ(from[0], '+');
            }
            FileCachedTransfers(handle);
            EXPECT_FALSE(OpensOf(name).direct);
            EXPECT_EQ(OpensOf(name).count, 1);
            EXPECT_EQ(FileFlushData(handle), 0);
            EXPECT_EQ(FileDropCachedData(handle), 0);
            // A direct handle closes whole, and so does one with an open made ahead.
            if (prepared) {
                FilePrepareDirectTransfers(handle, from, c.count, c.writing);
            } else {
                FileDirectTransfers(handle, from, c.count, c.writing);
            }
            EXPECT_EQ(FileClose(handle), 0);
            EXPECT_EQ(OpensOf(name).count, 0);
            std::filesystem::remove(name);
        }
    }
}

// A probe made ahead by reading a file shorter than a record tells only for
// a read run: a write run's probe at the start still writes its record.
TEST_F(PlatformTest, AProbeMadeAheadCountsForTheRunItWasMadeFor) {
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    const std::filesystem::path name = "/dev/shm/VX$TEST.p" + std::to_string(getpid());
    alignas(4096) static char record[4096];
    memset(record, '*', sizeof record);
    for (bool writing : {false, true}) {
        SCOPED_TRACE(writing ? "then a write run" : "then a read run");
        int16_t handle = FileCreateTest(name.c_str());
        ASSERT_GE(handle, 0);
        std::ofstream(name, std::ios::binary) << std::string(100, '-');
        FilePrepareDirectTransfers(handle, record, sizeof record, false);
        EXPECT_EQ(FileText(name), std::string(100, '-'));
        EXPECT_EQ(FileDirectTransfers(handle, record, sizeof record, writing), 1);
        EXPECT_EQ(FileText(name), writing ? std::string(sizeof record, '*') : std::string(100, '-'));
        EXPECT_EQ(FileClose(handle), 0);
        std::filesystem::remove(name);
    }
}

// ---------------------------------------------------------------------------
// Uncached readers

// A reader of an open file reads that file at any place without moving the
// open's position, sees each write through the open at once, and stays on
// that file when its name is given to another. On a local disk a direct
// read of 12 bytes is refused and the reader reads through an ordinary
// descriptor; on tmpfs it reads direct.
TEST_F(PlatformTest, UncachedReaderReadsTheOpenFileWhereverItLies) {
    std::vector<std::filesystem::path> places = {scratch.dir};
    char shm[] = "/dev/shm/nptest-reader-XXXXXX";
    if (mkdtemp(shm) != nullptr) places.push_back(shm);
    for (const std::filesystem::path& place : places) {
        SCOPED_TRACE(place.string());
        std::filesystem::current_path(place);
        PutFile(kShared, "0123456789abcdefg");
        int16_t open = FileOpenShared(kShared);
        ASSERT_GE(open, 3);
        ASSERT_EQ(FileSeek(open, 5), 5);
        int16_t reader = FileOpenUncachedReader(open);
        ASSERT_GE(reader, 3);
        char bytes[16] = {};
        EXPECT_EQ(FileReadAt(reader, 0, bytes, 12), 12);
        EXPECT_EQ(std::string(bytes, 12), "0123456789ab");
        EXPECT_EQ(FileReadAt(reader, 12, bytes, 12), 5) << "short at the end";
        EXPECT_EQ(std::string(bytes, 5), "cdefg");
        EXPECT_EQ(FileReadAt(reader, 17, bytes, 12), 0);
        EXPECT_EQ(FileRead(open, bytes, 3), 3) << "the open's position moved";
        EXPECT_EQ(std::string(bytes, 3), "567");

        ASSERT_EQ(FileSeek(open, 0), 0);
        ASSERT_EQ(FileWrite(open, "ZZZZ", 4), 4);
        EXPECT_EQ(FileReadAt(reader, 0, bytes, 12), 12);
        EXPECT_EQ(std::string(bytes, 12), "ZZZZ456789ab");

        // The name now denotes another file; a reader opened now is still
        // on the one the open holds.
        ASSERT_EQ(rename(kShared, "old"), 0);
        PutFile(kShared, "another file");
        int16_t late = FileOpenUncachedReader(open);
        ASSERT_GE(late, 3);
        EXPECT_EQ(FileReadAt(late, 0, bytes, 12), 12);
        EXPECT_EQ(std::string(bytes, 12), "ZZZZ456789ab");

        lastError = 0;
        EXPECT_EQ(FileReadAt(reader, -1, bytes, 4), -1);
        EXPECT_NE(lastError, 0);
        for (int16_t handle : {late, reader, open}) EXPECT_EQ(FileClose(handle), 0);
        std::filesystem::current_path(scratch.dir);
    }
    if (places.size() > 1) std::filesystem::remove_all(places.back());
}

// ---------------------------------------------------------------------------
// The run's clock samples

// The run's clock keeps pace with the clock that never jumps and never goes
// back, through its first second (while the processor's count, where the
// system trusts it, is measured against the system's clock) and after it;
// a sample's fields hold until the reading it names, and the wall clock's
// second changes are seen.
TEST(RunClocks, FollowTheSystemsClocksAcrossSecondEnds) {
    auto secondOf = [](const DATETIME& t) { return (t.hours * 60 + t.minutes) * 60 + t.seconds; };
    const int64_t startUs = RunClockMicroseconds(), startMonotonicUs = MonotonicMicroseconds();
    int64_t previousUs = startUs;
    DATETIME sampled;
    int64_t sampledUs;
    int64_t holdsUntil = SampleRunClocks(&sampled, &sampledUs);
    int changes = 0;
    while (MonotonicMicroseconds() < startMonotonicUs + 2300000) {
        DATETIME wall;
        DosGetDateTime(&wall);
        const int64_t us = RunClockMicroseconds();
        ASSERT_GE(us, previousUs) << "never back";
        previousUs = us;
        if (us < holdsUntil) {
            ASSERT_EQ(secondOf(wall), secondOf(sampled)) << "the sample's second still shows";
            continue;
        }
        DATETIME next;
        holdsUntil = SampleRunClocks(&next, &sampledUs);
        ASSERT_GE(sampledUs, us);
        ASSERT_LE(holdsUntil, sampledUs + 1000000);
        if (secondOf(next) != secondOf(sampled)) ++changes;
        sampled = next;
    }
    const int64_t runSpan = RunClockMicroseconds() - startUs, monotonicSpan = MonotonicMicroseconds() - startMonotonicUs;
    EXPECT_NEAR(runSpan, monotonicSpan, monotonicSpan / 1000 + 200) << "the same pace, less what a time server steers";
    EXPECT_GE(changes, 2);
}

// ---------------------------------------------------------------------------
// Counts and last-error numbers

TEST_F(PlatformTest, ShortCountsSetNoError) {
    std::string failures = InChild([] {
        std::string failures;
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 10;
        setrlimit(RLIMIT_FSIZE, &limit);
        char bytes[16];
        memset(bytes, '*', sizeof bytes);
        int16_t handle = FileCreateTest("VX$TEST.001");
        CHILD_CHECK(failures, handle >= 3);
        lastError = 5;
        CHILD_CHECK(failures, FileWrite(handle, bytes, 16) == 10);  // stopped by the size limit
        CHILD_CHECK(failures, lastError == 5);
        CHILD_CHECK(failures, FileSeek(handle, 4) == 4);
        CHILD_CHECK(failures, FileRead(handle, bytes, 16) == 6);
        CHILD_CHECK(failures, FileRead(handle, bytes, 16) == 0);
        CHILD_CHECK(failures, lastError == 5);
        // A write that cannot move a single byte is a failure.
        CHILD_CHECK(failures, FileWrite(handle, bytes, 16) == -1);
        CHILD_CHECK(failures, lastError == 9);
        // Positioned writes: at the place asked, the handle's position kept.
        CHILD_CHECK(failures, FileSeek(handle, 2) == 2);
        CHILD_CHECK(failures, FileWriteAt(handle, 6, "0123", 4) == 4);
        CHILD_CHECK(failures, FileWriteAt(handle, 8, "0123", 4) == 2);
        CHILD_CHECK(failures, FileRead(handle, bytes, 16) == 8);
        CHILD_CHECK(failures, memcmp(bytes, "****0101", 8) == 0);
        CHILD_CHECK(failures, FileWriteAt(handle, -1, "0123", 4) == -1);
        return failures;
    });
    EXPECT_EQ(failures, "");
}

TEST_F(PlatformTest, FailingOperationsSetTheirNumbers) {
    PutFile("present", "abc");
    struct Failure {
        const char* name;
        std::function<int32_t()> call;
        int16_t number;
    };
    int16_t writeOnly = FileCreateExclusive("write-only");
    ASSERT_GE(writeOnly, 3);
    char bytes[4];
    std::vector<Failure> failures = {
        {"shared open of an absent file", [] { return int32_t{FileOpenShared("absent")}; }, 2},
        {"shared open below a missing directory", [] { return int32_t{FileOpenShared("missing/x")}; }, 2},
        {"one open below a missing directory", [] { bool alone; return int32_t{FileOpenSharedOrAlone("missing/x", &alone)}; }, 2},
        {"create below a plain file", [] { return int32_t{FileCreateTest("present/x")}; }, 2},
        {"delete of an absent file", [] { return int32_t{FileDelete("absent")}; }, 2},
        {"read from a write-only open", [&] { return int32_t{FileRead(writeOnly, bytes, 4)}; }, 9},
        {"seek before the start", [&] { return FileSeek(writeOnly, -5); }, 22},
    };
    // A full disk, as a tmpfs of 8 KiB in a mount namespace of a child of
    // its own (root only): the write that finds no room at all records 28.
    if (geteuid() == 0) {
        failures.push_back({"write on a full disk", [] {
                                fflush(stdout);
                                pid_t child = fork();
                                if (child == 0) {
                                    mkdir("small", 0755);
                                    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                                        mount("tmpfs", "small", "tmpfs", 0, "size=8k") != 0) {
                                        _exit(100);
                                    }
                                    int16_t file = FileCreateTest("small/full");
                                    static char block[4096] = {};
                                    while (file >= 0 && FileWrite(file, block, sizeof block) == sizeof block) {}
                                    _exit(lastError);
                                }
                                int status = WaitExit(child);
                                if (status == 100) return int32_t{-1};  // no namespace here: nothing to tell
                                lastError = static_cast<int16_t>(status);
                                return int32_t{-1};
                            }, 28});
    }
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        lastError = 0;
        EXPECT_EQ(failure.call(), -1);
        EXPECT_EQ(lastError, failure.number);
    }
}

TEST_F(PlatformTest, SuccessNeverClearsTheLastError) {
    EXPECT_EQ(FileOpenShared("absent"), -1);
    EXPECT_EQ(lastError, 2);
    int16_t test = FileCreateTest("VX$TEST.001");
    ASSERT_GE(test, 3);
    EXPECT_EQ(FileWrite(test, "abcdefghijkl", 12), 12);
    EXPECT_EQ(FileSeek(test, 0), 0);
    char bytes[12];
    EXPECT_EQ(FileRead(test, bytes, 12), 12);
    EXPECT_EQ(FileSeek(test, 0), 0);
    EXPECT_EQ(FileTryLock(test, 12), 0);
    EXPECT_EQ(FileUnlock(test, 12), 0);
    EXPECT_EQ(FileClose(test), 0);
    EXPECT_EQ(lastError, 2);

    EXPECT_EQ(FileClose(25), -1);
    EXPECT_EQ(lastError, 9);
    int16_t exclusive = FileCreateExclusive(kShared);
    ASSERT_GE(exclusive, 3);
    EXPECT_EQ(FileClose(exclusive), 0);
    int16_t shared = FileOpenShared(kShared);
    ASSERT_GE(shared, 3);
    EXPECT_EQ(FileClose(shared), 0);
    EXPECT_EQ(FileDelete(kShared), 0);
    EXPECT_EQ(lastError, 9);
}

TEST(ErrnoMap, TranslationByOperationThenKind) {
    using F = FileOperation;
    struct Row {
        F operation;
        int err;
        bool nothingWritten;
        int16_t number;
    };
    const Row rows[] = {
        // A read fails as 9 whatever the system says.
        {F::Read, EIO, false, 9}, {F::Read, EAGAIN, false, 9}, {F::Read, ENOENT, false, 9},
        {F::Read, ENOTCONN, false, 9}, {F::Read, EBADF, false, 9},
        // Writes: broken pipe, full, nothing written, everything else.
        {F::Write, EPIPE, false, 32}, {F::Write, ENOSPC, false, 28}, {F::Write, EDQUOT, false, 28},
        {F::Write, 0, true, 28}, {F::Write, EIO, false, 9}, {F::Write, EFBIG, false, 9},
        {F::Write, ENOTCONN, false, 9}, {F::Write, EBADF, false, 9},
        // An existing file where it must not be, by whether creation was asked.
        {F::Create, EEXIST, false, 17}, {F::Open, EEXIST, false, 2},
        // Missing names.
        {F::Open, ENOENT, false, 2}, {F::Open, ENOTDIR, false, 2}, {F::Open, ENAMETOOLONG, false, 2},
        {F::Create, ENOENT, false, 2}, {F::Delete, ENOENT, false, 2},
        // Tables full.
        {F::Open, EMFILE, false, 24}, {F::Create, ENFILE, false, 24},
        // Refusals, lock conflicts and device faults.
        {F::Open, EACCES, false, 13}, {F::Create, EPERM, false, 13}, {F::Create, EROFS, false, 13},
        {F::Delete, EBUSY, false, 13}, {F::Lock, EAGAIN, false, 13}, {F::Lock, EACCES, false, 13},
        {F::Unlock, EAGAIN, false, 13}, {F::Close, EIO, false, 13}, {F::Open, EIO, false, 13},
        // A directory in the way of a file.
        {F::Open, EISDIR, false, 13}, {F::Create, EISDIR, false, 13},
        // Handles, memory, devices, deadlock.
        {F::Seek, EBADF, false, 9}, {F::Close, EBADF, false, 9}, {F::Open, ENOMEM, false, 12},
        {F::Delete, EXDEV, false, 18}, {F::Lock, EDEADLK, false, 36},
        // Everything else, network failures among them.
        {F::Seek, EINVAL, false, 22}, {F::Open, ENOTCONN, false, 22}, {F::Lock, ENOTCONN, false, 22},
        {F::Close, ECONNRESET, false, 22}, {F::Open, ETIMEDOUT, false, 22}, {F::Lock, EHOSTUNREACH, false, 22},
        {F::Unlock, ENETDOWN, false, 22}, {F::Open, ECONNREFUSED, false, 22},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(TranslateErrno(row.operation, row.err, row.nothingWritten), row.number)
            << "operation " << static_cast<int>(row.operation) << ", " << strerrorname_np(row.err);
    }
}

// ---------------------------------------------------------------------------
// The record lock

// The other station takes bytes 0-11 and never lets go.
int32_t LockRecordRange() {
    int16_t handle = FileOpenShared(kShared);
    if (handle < 0 || FileSeek(handle, 0) != 0 || FileTryLock(handle, 12) != 0) return -1;
    return handle;
}

// One attempt and one probe, never a wait: what each reports for a range
// free, held by another process, held by another open of this process, or
// held by the asking open itself, and for the range beside a held one.
TEST_F(PlatformTest, LockAttemptAndProbeTellFreeFromHeld) {
    PutFile(kShared, std::string(22, '\0'));
    ASSERT_GE(Taken(StartHolder(LockRecordRange)), 3);  // bytes 0-11 held by another process
    int16_t mine = FileOpenShared(kShared);
    int16_t second = FileOpenShared(kShared);
    ASSERT_GE(mine, 3);
    ASSERT_GE(second, 3);
    struct Case {
        const char* name;
        int16_t handle;
        int32_t position, length;
        int16_t attempt, probe;
    };
    const Case cases[] = {
        {"held by another process", mine, 0, 12, kLockHeld, kLockHeld},
        {"overlapping its last byte", mine, 11, 5, kLockHeld, kLockHeld},
        {"the data record beside it", mine, 12, 5, 0, 0},
        {"held by another open of this process", second, 12, 5, kLockHeld, kLockHeld},
        {"held by the asking open itself", mine, 12, 5, 0, 0},
    };
    lastError = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(FileSeek(c.handle, c.position), c.position);
        EXPECT_EQ(FileLockHolder(c.handle, c.length), c.probe);
        int64_t start = NowMs();
        EXPECT_EQ(FileTryLock(c.handle, c.length), c.attempt);
        EXPECT_LT(NowMs() - start, 100) << "an attempt never waits";
        EXPECT_EQ(lastError, 0) << "a held range is no failure";
    }
    ASSERT_EQ(FileSeek(mine, 12), 12);
    EXPECT_EQ(FileUnlock(mine, 5), 0);
    ASSERT_EQ(FileSeek(second, 12), 12);
    EXPECT_EQ(FileTryLock(second, 5), 0) << "free again once unlocked";
    FileClose(mine);
    FileClose(second);
}

// A claim by exclusive create, a rename that replaces, and a look at a name.
TEST_F(PlatformTest, CreateNewRenameAndExists) {
    int16_t claim = FileCreateNew("CLAIM");
    ASSERT_GE(claim, 0);
    EXPECT_EQ(FileWrite(claim, "abc", 3), 3);
    EXPECT_EQ(FileCreateNew("CLAIM"), -1);
    EXPECT_EQ(lastError, 17);
    FileClose(claim);
    EXPECT_EQ(FileExists("CLAIM"), 1);
    EXPECT_EQ(FileExists("NOTHING"), 0);
    int16_t other = FileCreateTest("OTHER");
    ASSERT_GE(other, 0);
    FileClose(other);
    // The name's check follows a rename; its length is the file's.
    int16_t held = FileOpenPlain("CLAIM", false);
    ASSERT_GE(held, 0);
    int64_t length = -1;
    EXPECT_EQ(FileStillNamed(held, "CLAIM", &length), 1);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(FileRename("CLAIM", "OTHER"), 0);
    length = -1;
    EXPECT_EQ(FileStillNamed(held, "CLAIM", &length), 0);
    EXPECT_EQ(FileStillNamed(held, "OTHER", &length), 1);
    EXPECT_EQ(length, 3);
    FileClose(held);
    EXPECT_EQ(FileExists("CLAIM"), 0);
    EXPECT_EQ(FileText("OTHER"), "abc");
    EXPECT_EQ(FileRename("CLAIM", "OTHER"), -1);
    EXPECT_EQ(lastError, 2);
}

// Whatever another user left under a name of the shared directory, no open
// follows it, waits on it or touches what it points to: each is refused at
// once with the name and what it is, and the victim keeps every byte.
TEST_F(PlatformTest, NamesThatAreNoRegularFileAreRefusedUntouched) {
    const fs::path victim = scratch.dir.parent_path() / ("victim-" + std::to_string(getpid()));
    struct Planted {
        const char* what;
        std::function<int()> plant;
    };
    const std::vector<Planted> planted = {
        {"a symbolic link", [&] { return symlink(victim.c_str(), "NAME"); }},
        {"a symbolic link", [] { return symlink("/dev/null", "NAME"); }},
        {"a symbolic link", [] { return symlink("absent-target", "NAME"); }},
        {"a FIFO", [] { return mkfifo("NAME", 0666); }},
        {"a directory", [] { return mkdir("NAME", 0777); }},
        {"a character device", [] { return mknod("NAME", S_IFCHR | 0666, makedev(1, 3)); }},
        {"a socket", [] { return mknod("NAME", S_IFSOCK | 0666, 0); }},
    };
    struct Opening {
        const char* name;
        std::function<int16_t()> open;
        int16_t number;  // the number recorded; 17 where the name is simply taken
    };
    const std::vector<Opening> openings = {
        {"exclusive create", [] { return FileCreateExclusive("NAME"); }, 13},
        {"shared open", [] { return FileOpenShared("NAME"); }, 13},
        {"shared open or exclusive create", [] { bool alone; return FileOpenSharedOrAlone("NAME", &alone); }, 13},
        {"read-only open", [] { return FileOpenReadOnly("NAME"); }, 13},
        {"test-file create", [] { return FileCreateTest("NAME"); }, 13},
        {"delete", [] { return FileDelete("NAME"); }, 13},
        {"create of a new file", [] { return FileCreateNew("NAME"); }, 17},
    };
    for (const Planted& plant : planted) {
        for (const Opening& opening : openings) {
            SCOPED_TRACE(std::string(opening.name) + " of " + plant.what);
            {
                std::ofstream out(victim, std::ios::binary | std::ios::trunc);
                out << "precious";
            }
            if (plant.plant() != 0) {
                ADD_FAILURE() << "cannot plant: " << strerror(errno);
                continue;
            }
            struct stat before {};
            lstat("NAME", &before);
            int64_t start = NowMs();
            lastError = 0;
            int16_t result = opening.open();
            EXPECT_LT(NowMs() - start, 2000) << "waited on it";
            EXPECT_EQ(result, -1);
            EXPECT_EQ(lastError, opening.number);
            if (opening.number == 13) {
                EXPECT_EQ(std::string(FileRefusal()).rfind(std::string("NAME is ") + plant.what, 0), 0u) << FileRefusal();
                EXPECT_FALSE(FileHeldByAnother());
            }
            struct stat after {};
            EXPECT_EQ(lstat("NAME", &after), 0) << "the name is left as it was";
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(FileText(victim), "precious");
            if (result >= 0) FileClose(result);
            rmdir("NAME");
            unlink("NAME");
        }
    }
    fs::remove(victim);
}

// Files made here are the group's to read and write whatever the umask; a
// test file left behind (even one that is another name of a precious file)
// is replaced, never truncated through.
TEST_F(PlatformTest, MadeFilesAreGroupWritableAndLeftTestFilesReplaced) {
    mode_t previous = umask(077);
    int16_t exclusive = FileCreateExclusive("EXCL");
    int16_t test = FileCreateTest("TEST");
    int16_t claim = FileCreateNew("CLAIM");
    umask(previous);
    for (const char* name : {"EXCL", "TEST", "CLAIM"}) {
        struct stat made {};
        ASSERT_EQ(stat(name, &made), 0) << name;
        EXPECT_EQ(made.st_mode & 07777, 0664u) << name;
    }
    FileClose(exclusive);
    FileClose(test);
    FileClose(claim);

    PutFile("precious", "keep me");
    ASSERT_EQ(link("precious", "VX$TEST.001"), 0);
    int16_t created = FileCreateTest("VX$TEST.001");
    ASSERT_GE(created, 3);
    EXPECT_EQ(FileWrite(created, "new", 3), 3);
    FileClose(created);
    EXPECT_EQ(FileText("precious"), "keep me");
    EXPECT_EQ(FileText("VX$TEST.001"), "new");
}

// Only the sharing modes' refusal says another open holds the file.
TEST_F(PlatformTest, HeldByAnotherTellsSharingFromOtherRefusals) {
    Holder holder = StartHolder([] { return int32_t{FileCreateExclusive(kShared)}; });
    ASSERT_GE(Taken(holder), 3);
    EXPECT_EQ(FileOpenShared(kShared), -1);
    EXPECT_EQ(lastError, 13);
    EXPECT_TRUE(FileHeldByAnother());
    EXPECT_STREQ(FileRefusal(), "");
    EXPECT_EQ(FileOpenShared("absent"), -1);
    EXPECT_FALSE(FileHeldByAnother());
    ASSERT_EQ(mkdir("DIR", 0777), 0);
    EXPECT_EQ(FileCreateExclusive("DIR"), -1);
    EXPECT_EQ(lastError, 13);
    EXPECT_FALSE(FileHeldByAnother());
    PutFile("plain", "x");
    EXPECT_EQ(FileChangeDirectory("plain"), -1);
    EXPECT_STREQ(FileRefusal(), "plain is not a directory");
}

TEST(MountInfo, LinesAndTheMountThatHoldsAPath) {
    MountInfoLine line;
    ASSERT_TRUE(ParseMountInfoLine("36 35 98:0 /mnt1 /mnt/my\\040share rw,noatime master:1 - nfs4 srv:/ex\\040p "
                                   "rw,vers=4.2,local_lock=none",
                                   &line));
    EXPECT_EQ(line.major, 98u);
    EXPECT_EQ(line.minor, 0u);
    EXPECT_EQ(line.facts.mountPoint, "/mnt/my share");
    EXPECT_EQ(line.facts.type, "nfs4");
    EXPECT_EQ(line.facts.source, "srv:/ex p");
    EXPECT_EQ(line.facts.options, "rw,noatime,rw,vers=4.2,local_lock=none");
    // No optional fields at all, and lines that do not read so.
    ASSERT_TRUE(ParseMountInfoLine("22 1 0:21 / /dev/shm rw - tmpfs tmpfs rw", &line));
    EXPECT_EQ(line.facts.type, "tmpfs");
    for (const char* bad : {"", "22 1 0:21 / /dev/shm rw", "22 1 0x21 / /x rw - t s o", "22 1 0:21 / /x rw - t"}) {
        EXPECT_FALSE(ParseMountInfoLine(bad, &line)) << bad;
    }

    std::vector<MountInfoLine> lines(4);
    ParseMountInfoLine("1 0 8:1 / / rw - ext4 /dev/sda1 rw", &lines[0]);
    ParseMountInfoLine("2 1 0:50 / /mnt/a rw - fuse.glusterfs srv:vol rw", &lines[1]);
    ParseMountInfoLine("3 1 0:50 /sub /srv/bind rw - fuse.glusterfs srv:vol rw", &lines[2]);
    ParseMountInfoLine("4 1 0:51 / /mnt/ab rw - cifs //srv/x rw,nobrl", &lines[3]);
    struct PickCase {
        unsigned major, minor;
        const char* path;
        const char* mountPoint;  // nullptr: none
    };
    const PickCase cases[] = {
        {0, 50, "/mnt/a/share", "/mnt/a"},
        {0, 50, "/srv/bind/x", "/srv/bind"},  // the bind mount, not the first of its device
        {0, 51, "/mnt/ab", "/mnt/ab"},
        {0, 50, "/mnt/ab", nullptr},           // "/mnt/a" is no leading part of "/mnt/ab"
        {8, 1, "/home/u", "/"},
        {9, 9, "/home/u", nullptr},
    };
    for (const PickCase& c : cases) {
        const MountInfoLine* picked = PickMount(lines, c.major, c.minor, c.path);
        if (c.mountPoint == nullptr) {
            EXPECT_EQ(picked, nullptr) << c.path;
        } else {
            ASSERT_NE(picked, nullptr) << c.path;
            EXPECT_EQ(picked->facts.mountPoint, c.mountPoint) << c.path;
        }
    }
    // And the real table: the directory of the tests is on some mount.
    MountFacts facts;
    ASSERT_TRUE(MountOf(".", &facts));
    EXPECT_FALSE(facts.type.empty());
    EXPECT_EQ(facts.mountPoint.front(), '/');
}

}  // namespace
