// The fatal exit and the whole station, each in a child process on the
// headless backend. A station child runs in a private share directory, takes
// its keys from a pipe and, at every sleep, leaves a copy of its screen where
// the test can read it; the test plays the other stations by editing the sync
// file under the same lock the stations use.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/Console.h"
#include "control/Station.h"
#include "measure/Figures.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "platform/headless/Headless.h"
#include "program/FatalError.h"
#include "sync/SyncFile.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kF1 = "\x1bOP";
const std::string kAltF10 = "\x1b[21;3~";
const std::string kEsc = "\x1b";
const std::string kTestFile = "VX$TEST.001";
const std::string kPrompt = "Select Options and press <F1> to start test, <ESC> to exit";

// ---- the screen as a child leaves it ----------------------------------------

constexpr int kDumpLines = 2 * kScreenRows + 1;

char AttributeLetter(uint8_t attribute) {
    switch (attribute) {
    case 7: return '.';
    case 15: return 'B';
    case 112: return 'R';
    default: return '?';
    }
}

// 25 rows of code page 437 bytes, 25 rows of attribute letters, the cursor.
std::string ScreenDump() {
    std::string dump;
    for (int row = 0; row < kScreenRows; ++row) dump += HeadlessRow(row) + '\n';
    for (int row = 0; row < kScreenRows; ++row) {
        for (int column = 0; column < kScreenCols; ++column) dump += AttributeLetter(HeadlessAttr(row, column));
        dump += '\n';
    }
    dump += "cursor " + std::to_string(HeadlessCursorRow()) + " " + std::to_string(HeadlessCursorColumn()) + " " +
            (HeadlessCursorShape().attr == 0xFFFF ? "hidden" : "shown") + "\n";
    return dump;
}

struct Screen {
    std::vector<std::string> rows, attrs;
    int cursorRow = -1, cursorColumn = -1;
    bool cursorShown = false;

    std::string Text(int row, int column, int length) const { return rows[row].substr(column, length); }
    bool Has(int row, int column, const std::string& text) const { return Text(row, column, text.size()) == text; }
    bool RowContains(int row, const std::string& text) const { return rows[row].find(text) != std::string::npos; }
    bool Blank() const {
        for (int row = 0; row < kScreenRows; ++row) {
            if (rows[row] != std::string(kScreenCols, ' ') || attrs[row] != std::string(kScreenCols, '.')) return false;
        }
        return true;
    }
};

std::vector<Screen> ParseScreens(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<Screen> screens;
    for (size_t at = 0; at + kDumpLines <= lines.size(); at += kDumpLines) {
        Screen screen;
        screen.rows.assign(lines.begin() + at, lines.begin() + at + kScreenRows);
        screen.attrs.assign(lines.begin() + at + kScreenRows, lines.begin() + at + 2 * kScreenRows);
        char shown[16] = {};
        sscanf(lines[at + 2 * kScreenRows].c_str(), "cursor %d %d %15s", &screen.cursorRow, &screen.cursorColumn,
               shown);
        screen.cursorShown = std::string(shown) == "shown";
        screens.push_back(screen);
    }
    return screens;
}

// ---- inside a station child ---------------------------------------------------

fs::path childObserve;       // where the child leaves its screens
std::string lastPublished;

void Publish() {
    std::string dump = ScreenDump();
    if (dump == lastPublished) return;
    lastPublished = dump;
    {
        std::ofstream out(childObserve / "screen.tmp", std::ios::binary | std::ios::trunc);
        out << dump;
    }
    fs::rename(childObserve / "screen.tmp", childObserve / "screen");
    std::ofstream history(childObserve / "history", std::ios::binary | std::ios::app);
    history << dump;
}

void PublishFinal() {
    std::ofstream out(childObserve / "final", std::ios::binary | std::ios::trunc);
    out << ScreenDump();
}

// The station's sleeps, with its screen published first. The long waits
// (1 s a pass, 2 s after the aggregate) are cut to a tenth so that a test
// passes through them quickly; a termination signal ends any sleep.
void ObservingSleep(uint32_t milliseconds) {
    Publish();
    uint32_t scaled = milliseconds >= 1000 ? milliseconds / 10 : milliseconds;
    struct timespec left {};
    left.tv_sec = scaled / 1000;
    left.tv_nsec = static_cast<long>(scaled % 1000) * 1000000L;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        if (PendingTermination() != 0) return;
    }
}

int childKeys = -1;  // the child's end of the key pipe

// A wait for keys, with the screen published first.
void ObservingKeyWait(uint32_t milliseconds) {
    Publish();
    struct pollfd ready = {childKeys, POLLIN, 0};
    poll(&ready, 1, static_cast<int>(milliseconds));
}

void RedirectTo(int fd, const fs::path& path) {
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(file, fd);
    close(file);
}

// ---- the test's side ------------------------------------------------------------

int Status(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 1000 + WTERMSIG(waitStatus);
    return -1;
}

// A station started with the real StationMain in its own process.
struct StationProcess {
    fs::path root, share, observe;
    pid_t pid = -1;
    int keys = -1;
    int waitStatus = -1;
    bool reaped = false;

    explicit StationProcess(const std::function<void(const fs::path& share)>& prepare = nullptr) {
        root = MakeScratchDir("control");
        if (root.empty()) return;  // the failure is recorded; Start cannot enter the share
        share = root / "share";
        observe = root / "observe";
        fs::create_directories(share);
        fs::create_directories(observe);
        if (prepare) prepare(share);
    }

    ~StationProcess() {
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (keys >= 0) close(keys);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    void Start() {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        fflush(stdout);
        fflush(stderr);
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipeFds[1]);
            if (chdir(share.c_str()) != 0) _exit(120);
            RedirectTo(1, observe / "stdout");
            RedirectTo(2, observe / "stderr");
            childObserve = observe;
            HeadlessReset();
            HeadlessKeysFromFd(pipeFds[0]);
            HeadlessSetSleep(ObservingSleep);
            childKeys = pipeFds[0];
            HeadlessSetKeyWait(ObservingKeyWait);
            atexit(PublishFinal);
            PlatformStart();
            StationMain();
        }
        close(pipeFds[0]);
        keys = pipeFds[1];
    }

    void Send(const std::string& bytes) {
        ASSERT_EQ(write(keys, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    bool Exited() {
        if (reaped) return true;
        if (waitpid(pid, &waitStatus, WNOHANG) == pid) reaped = true;
        return reaped;
    }

    // Waits until the published screen satisfies `ready`; false after the
    // timeout or when the station ended first.
    bool WaitScreen(const std::function<bool(const Screen&)>& ready, int timeoutMs = 30000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<Screen> screens = ParseScreens(FileText(observe / "screen"));
            if (!screens.empty() && ready(screens.back())) return true;
            if (Exited()) return false;
            usleep(10000);
        }
        return false;
    }

    bool WaitText(int row, int column, const std::string& text) {
        return WaitScreen([&](const Screen& s) { return s.Has(row, column, text); });
    }

    int WaitExit(int timeoutMs = 30000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!Exited() && std::chrono::steady_clock::now() < deadline) usleep(10000);
        return reaped ? Status(waitStatus) : -1;
    }

    Screen Latest() {
        std::vector<Screen> screens = ParseScreens(FileText(observe / "screen"));
        return screens.empty() ? Screen{} : screens.back();
    }
    std::vector<Screen> History() { return ParseScreens(FileText(observe / "history")); }
    Screen Final() {
        std::vector<Screen> screens = ParseScreens(FileText(observe / "final"));
        EXPECT_EQ(screens.size(), 1u) << "no screen left at exit";
        return screens.empty() ? Screen{} : screens.back();
    }
    std::string Stdout() { return FileText(observe / "stdout"); }
    std::string Stderr() { return FileText(observe / "stderr"); }
    fs::path Sync() const { return share / kSyncFileName; }
};

DataRecord StationRecord(const fs::path& sync, int16_t station) {
    uint8_t bytes[kDataRecordSize] = {};
    int fd = open(sync.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << sync;
    EXPECT_EQ(pread(fd, bytes, sizeof bytes, DataRecordOffset(station)), static_cast<ssize_t>(sizeof bytes));
    close(fd);
    return DecodeDataRecord(bytes);
}

// Stations 2 .. n join the group with the given published speeds.
void OthersJoin(const fs::path& sync, const std::vector<int32_t>& speeds) {
    std::vector<std::pair<int16_t, DataRecord>> records;
    for (size_t i = 0; i < speeds.size(); ++i) {
        records.push_back({static_cast<int16_t>(2 + i), DataRecord{0xFF, speeds[i]}});
    }
    EditAsOtherStation(
        sync,
        [&](SyncRecord& r) {
            r.station = static_cast<int16_t>(r.station + speeds.size());
            r.maxStation = static_cast<int16_t>(r.maxStation + speeds.size());
        },
        records);
}

// Another station's open of the sync file, as the file services mark it,
// held until it goes out of scope.
struct HeldOpen {
    int fd = -1;
    explicit HeldOpen(const fs::path& sync) {
        fd = open(sync.c_str(), O_RDWR);
        EXPECT_GE(fd, 0);
        struct flock presence {};
        presence.l_type = F_RDLCK;
        presence.l_whence = SEEK_SET;
        presence.l_start = kPresenceOffset;
        presence.l_len = 1;
        EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &presence), 0);
    }
    ~HeldOpen() {
        if (fd >= 0) close(fd);
    }
};

bool PanelUp(const Screen& s) { return s.Has(3, 58, "WRITE     ") && s.Has(18, 15, kPrompt); }

// Starts `station` and has stations 2, 3 ... join behind it with the given
// published speeds; true once its panel shows the whole group.
testing::AssertionResult StartJoinedBy(StationProcess& station, const std::vector<int32_t>& speeds) {
    station.Start();
    if (!station.WaitScreen(PanelUp)) return testing::AssertionFailure() << "the parameter screen never came";
    OthersJoin(station.Sync(), speeds);
    const std::string count = std::to_string(1 + speeds.size());
    if (!station.WaitText(7, 58, count + std::string(10 - count.size(), ' '))) {
        return testing::AssertionFailure() << "the joins never showed";
    }
    return testing::AssertionSuccess();
}

// A speed as the aggregate's and the average's 9-column field shows it: a
// group faster than about 1 GB/s (a fast local disk) loses decimals there.
std::string Figure(int32_t hundredths) {
    char text[32];
    FitFigure(text, 9, 4, hundredths / 100.0);
    return text;
}

void ExpectLeftCleanly(StationProcess& station) {
    Screen final = station.Final();
    EXPECT_TRUE(final.Blank());
    EXPECT_EQ(final.cursorRow, 21);
    EXPECT_EQ(final.cursorColumn, 0);
    EXPECT_TRUE(final.cursorShown);
    EXPECT_FALSE(fs::exists(station.share / kTestFile));
    EXPECT_EQ(station.Stderr(), "");
}

// ---- Error and ExitProgram ---------------------------------------------------

struct ChildOutput {
    int status;
    std::string out, err;
    Screen screen;  // as the child left it at exit
};

ChildOutput RunChild(const std::function<void()>& body) {
    fs::path dir = MakeScratchDir("control");
    if (dir.empty()) return ChildOutput{-1, "", "", Screen{}};
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        RedirectTo(1, dir / "stdout");
        RedirectTo(2, dir / "stderr");
        childObserve = dir;
        HeadlessReset();
        atexit(PublishFinal);
        body();
        _exit(99);  // the body was to end the process itself
    }
    int waitStatus = 0;
    waitpid(pid, &waitStatus, 0);
    ChildOutput output{Status(waitStatus), FileText(dir / "stdout"), FileText(dir / "stderr"), Screen{}};
    std::vector<Screen> screens = ParseScreens(FileText(dir / "final"));
    if (!screens.empty()) output.screen = screens.back();
    fs::remove_all(dir);
    return output;
}

TEST(FatalError, BlanksTheScreenReportsOneLineAndExits255) {
    struct Case {
        int16_t lastError;
        std::string message, line;
    };
    const Case cases[] = {
        {36, "Unable to lock sync record", "Unable to lock sync record: Resource deadlock would occur\n"},
        {13, "Unable to open sync file", "Unable to open sync file: Permission denied\n"},
        {2, "", "No such file or directory\n"},
        {0, "Unable to read sync record", "Unable to read sync record: Error 0\n"},
        {32, "Unable to write data record", "Unable to write data record: \n"},
        {-1, "Unable to seek on sync file.", "Unable to seek on sync file.: Unknown error\n"},
        {37, "x", "x: Unknown error\n"},
        {500, "Can't create test file", "Can't create test file: Unknown error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ChildOutput output = RunChild([&] {
            PutText(0, 0, 112, "something on the screen");
            PutText(24, 60, 15, "and at the bottom");
            DisableCursor();
            PositionCursor(12, 40);
            lastError = c.lastError;
            // Callers hand over fixed texts, through "%s" where one routine
            // serves several messages.
            Error("%s", c.message.c_str());
        });
        EXPECT_EQ(output.status, 255);
        EXPECT_EQ(output.err, c.line);
        EXPECT_EQ(output.out, "");
        EXPECT_TRUE(output.screen.Blank());
        EXPECT_EQ(output.screen.cursorRow, 0);
        EXPECT_EQ(output.screen.cursorColumn, 0);
        EXPECT_TRUE(output.screen.cursorShown);
    }
}

TEST(FatalError, MessageIsFormattedAndKeptWithin80Characters) {
    ChildOutput output = RunChild([] {
        lastError = 9;
        Error("%s %d", "Unable to write record", 12);
    });
    EXPECT_EQ(output.err, "Unable to write record 12: Bad file number\n");
    output = RunChild([] {
        lastError = 2;
        Error("%s", std::string(100, 'm').c_str());
    });
    EXPECT_EQ(output.err, std::string(80, 'm') + ": No such file or directory\n");
}

TEST(FatalError, ExitProgramFlushesAndPassesTheLow8Bits) {
    for (int16_t code : {int16_t{0}, int16_t{7}, int16_t{-1}, int16_t{256 + 3}}) {
        SCOPED_TRACE(code);
        ChildOutput output = RunChild([&] {
            printf("still buffered");
            ExitProgram(code);
        });
        EXPECT_EQ(output.status, code & 0xFF);
        EXPECT_EQ(output.out, "still buffered");
    }
}

TEST(FatalError, TextsOfEveryNumber) {
    const std::pair<int16_t, const char*> named[] = {
        {0, "Error 0"},
        {2, "No such file or directory"},
        {7, "Arg list too long"},
        {8, "Exec format error"},
        {9, "Bad file number"},
        {12, "Not enough core"},
        {13, "Permission denied"},
        {17, "File exists"},
        {18, "Cross-device link"},
        {22, "Invalid argument"},
        {24, "Too many open files"},
        {28, "No space left on device"},
        {33, "Math argument"},
        {34, "Result too large"},
        {36, "Resource deadlock would occur"},
    };
    for (int16_t number = 0; number <= 36; ++number) {
        std::string expected;
        for (const auto& [n, text] : named) {
            if (n == number) expected = text;
        }
        EXPECT_EQ(ErrorText(number), expected) << number;
    }
    for (int16_t number : {int16_t{-32768}, int16_t{-1}, int16_t{37}, int16_t{38}, int16_t{32767}}) {
        EXPECT_STREQ(ErrorText(number), "Unknown error") << number;
    }
}

// ---- the station --------------------------------------------------------------

TEST(Station, StartsRunsAReadAndAWriteTestAndLeaves) {
    StationProcess station([](const fs::path& share) {
        std::ofstream(share / kTestFile) << "left over from an earlier run";
    });
    station.Start();
    ASSERT_TRUE(station.WaitScreen(PanelUp)) << "the parameter screen never came";

    // Start-up: joined as station 1, test file created empty, zero figures.
    EXPECT_EQ(fs::file_size(station.share / kTestFile), 0u);
    SyncRecord shared = ReadSharedRecord(station.Sync());
    EXPECT_EQ(shared.station, 1);
    EXPECT_EQ(shared.maxStation, 1);
    EXPECT_EQ(StationRecord(station.Sync(), 1).inUse, 0xFF);
    Screen screen = station.Latest();
    EXPECT_TRUE(screen.Has(0, 18, "Vorlex Network Performance Test V2.50"));
    EXPECT_TRUE(screen.Has(12, 15, "W O"));
    EXPECT_TRUE(screen.Has(12, 22, "4096"));
    EXPECT_TRUE(screen.Has(12, 60, "  0.00"));
    EXPECT_EQ(screen.attrs[3].substr(58, 10), std::string(10, 'R'));
    EXPECT_FALSE(screen.cursorShown);
    EXPECT_EQ(station.Stdout(), "");

    // A read test right after start-up finds nothing to read.
    station.Send("r" + kF1);
    ASSERT_TRUE(station.WaitText(16, 25, "Test aborted due to I/O failure"));
    EXPECT_TRUE(station.Latest().Has(17, 15, "(Remember to perform the corresponding write test first)"));
    ASSERT_TRUE(station.WaitText(18, 15, kPrompt));

    // A write test completes; the reminder goes.
    station.Send("w" + kF1);
    ASSERT_TRUE(station.WaitText(16, 30, "Test completed successfully"));
    ASSERT_TRUE(station.WaitText(18, 15, kPrompt));
    screen = station.Latest();
    EXPECT_EQ(screen.Text(17, 15, 65), std::string(65, ' '));
    EXPECT_EQ(screen.Text(16, 15, 65), std::string(15, ' ') + "Test completed successfully" + std::string(23, ' '));
    EXPECT_EQ(screen.attrs[12].substr(60, 6), std::string(6, 'B')) << "the final figure";
    // A run this short may well take no measurable time: the speed is then 0.
    int32_t speed = StationRecord(station.Sync(), 1).speed;
    EXPECT_TRUE(screen.Has(10, 71, Figure(speed))) << screen.rows[10];
    EXPECT_TRUE(screen.Has(13, 71, Figure(speed))) << screen.rows[13];
    EXPECT_EQ(FileText(station.share / kTestFile), std::string(4096, '*'));

    // Alone, this station never waited: nothing but the status texts on row 18.
    for (const Screen& seen : station.History()) EXPECT_FALSE(seen.RowContains(18, "Waiting")) << seen.rows[18];

    station.Send(kEsc);
    EXPECT_EQ(station.WaitExit(), 0);
    ExpectLeftCleanly(station);
    EXPECT_FALSE(fs::exists(station.Sync())) << "the last station removes the sync file";
}

TEST(Station, WaitsForTheOthersAndShowsTheAggregate) {
    StationProcess station;
    ASSERT_TRUE(StartJoinedBy(station, {1000, 2550}));

    station.Send(kF1);
    ASSERT_TRUE(station.WaitText(18, 29, "Waiting for 2 others to finish"));
    EXPECT_EQ(ReadSharedRecord(station.Sync()).startTest, 2);

    // Esc gives up on one station, once.
    station.Send(kEsc);
    ASSERT_TRUE(station.WaitText(18, 15, std::string(14, ' ') + "Waiting for 1 other to finish" + std::string(17, ' ')));
    EXPECT_EQ(ReadSharedRecord(station.Sync()).startTest, 1);

    EditAsOtherStation(station.Sync(), [](SyncRecord& r) { r.startTest = 0; });
    int32_t speed = StationRecord(station.Sync(), 1).speed;
    int32_t total = speed + 1000 + 2550;
    ASSERT_TRUE(station.WaitText(10, 71, Figure(total)));
    char average[32];
    snprintf(average, sizeof average, "%4.2f", total / 100.0 / 3);
    EXPECT_TRUE(station.Latest().Has(13, 71, average)) << station.Latest().rows[13];
    ASSERT_TRUE(station.WaitText(18, 15, kPrompt));

    bool pleaseWaitSeen = false;
    for (const Screen& seen : station.History()) pleaseWaitSeen |= seen.Has(18, 34, ">> Please Wait <<");
    EXPECT_TRUE(pleaseWaitSeen);

    station.Send(kEsc);
    EXPECT_EQ(station.WaitExit(), 0);
    ExpectLeftCleanly(station);
}

// Esc typed in the pass of the wait in which the last station finishes: the
// wait takes it, however late its decoding ends (the pipe is read only at
// the pass's key test, so a lone Esc is still undecided then), and the
// editor never sees it.
TEST(Station, EscInTheWaitNeverReachesTheEditor) {
    StationProcess station;
    ASSERT_TRUE(StartJoinedBy(station, {0}));
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        station.Send(kF1);
        ASSERT_TRUE(station.WaitText(18, 29, "Waiting for 1 other to finish"));
        station.Send(kEsc);
        EditAsOtherStation(station.Sync(), [](SyncRecord& r) {
            if (r.startTest > 0) --r.startTest;
        });
        ASSERT_TRUE(station.WaitText(18, 15, kPrompt)) << "the station left";
        // An Esc left for the editor acts at once; a change made elsewhere
        // shows only at the next refresh, up to a second later. Once it
        // shows, the station is known to have stayed.
        EditAsOtherStation(station.Sync(), [](SyncRecord& r) { r.readWrite = 'R'; });
        ASSERT_TRUE(station.WaitText(3, 58, "READ      ")) << "the Esc reached the editor";
        ASSERT_FALSE(station.Exited()) << "the Esc reached the editor";
        EXPECT_EQ(ReadSharedRecord(station.Sync()).startTest, 0);
        EditAsOtherStation(station.Sync(), [](SyncRecord& r) { r.readWrite = 'W'; });
        ASSERT_TRUE(station.WaitText(3, 58, "WRITE     "));
    }
    station.Send(kEsc);
    EXPECT_EQ(station.WaitExit(), 0);
}

// Keys the wait has no use for: it reads at most one code a pass and drops
// it; what is still queued when the wait ends goes to the editor.
TEST(Station, KeysLeftFromTheWaitGoToTheEditor) {
    StationProcess station;
    ASSERT_TRUE(StartJoinedBy(station, {0}));
    station.Send(kF1);
    ASSERT_TRUE(station.WaitText(18, 29, "Waiting for 1 other to finish"));
    station.Send("xr");
    EditAsOtherStation(station.Sync(), [](SyncRecord& r) { r.startTest = 0; });
    ASSERT_TRUE(station.WaitText(3, 58, "READ      ")) << "the r typed in the wait never reached the editor";
    EXPECT_EQ(ReadSharedRecord(station.Sync()).readWrite, 'R');
    station.Send(kEsc);
    EXPECT_EQ(station.WaitExit(), 0);
}

// Esc, Alt-F10 and a termination signal at a station in the editor, with a
// second station still holding the sync file open.
TEST(Station, LeavesTheGroupFromTheEditor) {
    struct Case {
        const char* name;
        std::string keys;
        int signal;
        int status;
        int16_t maxStation;
        int16_t station;  // left in the shared record
    };
    // Under the all-quit mark the leave clears the data record alone: every
    // station is leaving, and nobody reads the counts again.
    const Case cases[] = {
        {"Esc", kEsc, 0, 0, 2, 1},
        {"Alt-F10", kAltF10, 0, 0, -1, 2},
        {"SIGTERM", "", SIGTERM, 128 + SIGTERM, 2, 1},
        {"SIGHUP", "", SIGHUP, 128 + SIGHUP, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationProcess station;
        ASSERT_TRUE(StartJoinedBy(station, {0}));
        HeldOpen other(station.Sync());

        if (c.signal != 0) kill(station.pid, c.signal);
        station.Send(c.keys);
        EXPECT_EQ(station.WaitExit(), c.status);
        ExpectLeftCleanly(station);
        ASSERT_TRUE(fs::exists(station.Sync())) << "another station still has it open";
        SyncRecord shared = ReadSharedRecord(station.Sync());
        EXPECT_EQ(shared.station, c.station);
        EXPECT_EQ(shared.maxStation, c.maxStation);
        EXPECT_EQ(shared.startTest, 0);
        DataRecord mine = StationRecord(station.Sync(), 1);
        EXPECT_EQ(mine.inUse, 0);
        EXPECT_EQ(int32_t{mine.speed}, 0);  // by value: the packed field may be misaligned
    }
}

TEST(Station, TerminationWhileWaitingLeavesTheCountdownAlone) {
    StationProcess station;
    ASSERT_TRUE(StartJoinedBy(station, {0}));
    HeldOpen other(station.Sync());

    station.Send(kF1);
    ASSERT_TRUE(station.WaitText(18, 29, "Waiting for 1 other to finish"));
    // Whatever this station published must go when it leaves.
    EditAsOtherStation(station.Sync(), [](SyncRecord&) {}, {{1, DataRecord{0xFF, 4242}}});

    kill(station.pid, SIGTERM);
    EXPECT_EQ(station.WaitExit(), 128 + SIGTERM);
    ExpectLeftCleanly(station);
    SyncRecord shared = ReadSharedRecord(station.Sync());
    EXPECT_EQ(shared.station, 1);
    EXPECT_EQ(shared.startTest, 1) << "this station had already counted itself out";
    DataRecord mine = StationRecord(station.Sync(), 1);
    EXPECT_EQ(mine.inUse, 0);
    EXPECT_EQ(int32_t{mine.speed}, 0);  // by value: the packed field may be misaligned
}

TEST(Station, TestFileThatCannotBeCreatedIsFatal) {
    StationProcess station([](const fs::path& share) { fs::create_directory(share / kTestFile); });
    station.Start();
    EXPECT_EQ(station.WaitExit(), 255);
    std::string err = station.Stderr();
    const std::string prefix = "Can't create test file: ";
    ASSERT_EQ(err.compare(0, prefix.size(), prefix), 0) << err;
    // A directory in the way is named for what it is.
    EXPECT_EQ(err.substr(prefix.size()), std::string(kTestFile) + " is a directory, not a file\n");

    Screen final = station.Final();
    EXPECT_TRUE(final.Blank());
    EXPECT_EQ(final.cursorRow, 0);
    EXPECT_EQ(final.cursorColumn, 0);
    EXPECT_TRUE(final.cursorShown);
    // The station had joined and is counted out again; the directory stays.
    ASSERT_TRUE(fs::exists(station.Sync()));
    EXPECT_EQ(ReadSharedRecord(station.Sync()).station, 0);
    EXPECT_EQ(StationRecord(station.Sync(), 1).inUse, 0);
    EXPECT_TRUE(fs::is_directory(station.share / kTestFile));
}

}  // namespace
