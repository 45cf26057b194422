// The share's doctor: its options, how it judges mounts and its peers'
// figures, its verdict, and the real nptest-doctor program in scratch
// directories, alone and as several doctors checking one directory at once.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "doctor/Mount.h"
#include "doctor/Options.h"
#include "doctor/Report.h"
#include "doctor/Shared.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// ---- options -------------------------------------------------------------------

struct OptionCase {
    std::vector<std::string> args;
    // Rows that give only their arguments keep this false and are refusals; their other fields are
    // never compared, because the loop moves on after checking the error text.
    bool accepted = false;
    std::string dir = "";
    int peers = 0;
    // The wait the parser is expected to leave when no --wait is given, which is why rows without
    // that option still say 120.
    int waitSeconds = 120;
    bool json = false;
};

TEST(DoctorOptions, AcceptedAndRefused) {
    const OptionCase cases[] = {
        {{}, true, "", 0, 120, false},
        {{"/srv/share"}, true, "/srv/share", 0, 120, false},
        {{"--peers", "3", "--wait=30", "--json", "dir"}, true, "dir", 3, 30, true},
        {{"--peers=64", "--", "--odd-name"}, true, "--odd-name", 64, 120, false},
        {{"--peers", "1"}},  // at least one other doctor
        {{"--peers", "65"}},
        {{"--peers"}},
        {{"--peers", "-2"}},
        {{"--wait", "0"}},
        {{"--json=yes"}},
        {{"a", "b"}},      // one directory at a time
        {{"--dir", "x", "--json"}, true, "x", 0, 120, true},  // as the agent takes it
        {{"--dir=x", "y"}},      // one directory, however given
        {{"--json", "--json"}},  // an option given twice
        {{""}},
        {{"-x"}},
    };
    for (const OptionCase& c : cases) {
        // Position 0 holds the program's name, as in main's argv. The pointers borrow from c.args,
        // which outlives this vector, and no null pointer closes the array, so the parser has to
        // go by the count.
        std::vector<const char*> argv{"nptest-doctor"};
        for (const std::string& arg : c.args) argv.push_back(arg.c_str());
        DoctorOptions options;
        std::string error;
        std::string shown = testing::PrintToString(c.args);
        bool accepted = ParseDoctorOptions(static_cast<int>(argv.size()), argv.data(), &options, &error);
        // An assertion rather than an expectation: when the answer itself is wrong, comparing the
        // parsed fields below would only add noise.
        ASSERT_EQ(accepted, c.accepted) << shown << ": " << error;
        if (!accepted) {
            EXPECT_FALSE(error.empty()) << shown;
            continue;
        }
        EXPECT_EQ(options.dir, c.dir) << shown;
        EXPECT_EQ(options.peers, c.peers) << shown;
        EXPECT_EQ(options.waitSeconds, c.waitSeconds) << shown;
        EXPECT_EQ(options.json, c.json) << shown;
    }
}

// ---- mounts ---------------------------------------------------------------------

TEST(DoctorMount, UnsafeOptionsFailWithTheirMend) {
    struct MountCase {
        const char* type;
        const char* options;
        CheckOutcome outcome;
        const char* mendHas;  // a piece of the mend, for a failure
    };
    const MountCase cases[] = {
        {"nfs4", "rw,relatime,vers=4.2,hard,proto=tcp,local_lock=none", CheckOutcome::kPass, ""},
        {"nfs", "rw,vers=3,nolock,proto=tcp", CheckOutcome::kFail, "without nolock"},
        {"nfs", "rw,vers=3,local_lock=all", CheckOutcome::kFail, "local_lock=none"},
        {"nfs", "rw,vers=3,local_lock=flock,local_lock=none", CheckOutcome::kPass, ""},  // the last one counts
        {"cifs", "rw,vers=3.1.1,cache=strict,nolease", CheckOutcome::kPass, ""},
        {"cifs", "rw,vers=3.1.1,cache=none", CheckOutcome::kFail, "with nolease"},
        {"cifs", "rw,nobrl,cache=none,nolease", CheckOutcome::kFail, "without nobrl"},
        {"smb3", "rw,cache=loose,nolease", CheckOutcome::kFail, "cache=none"},
        {"fuse.sshfs", "rw,nosuid,user_id=0", CheckOutcome::kFail, "NFS, SMB or GlusterFS"},
        {"fuse.glusterfs", "rw,user_id=0,default_permissions", CheckOutcome::kPass, ""},
        {"ext4", "rw,relatime,nolock", CheckOutcome::kPass, ""},  // means nothing there
    };
    for (const MountCase& c : cases) {
        // In the order path, type, source, options. Only the type and the options vary between
        // rows, so they alone account for the different outcomes.
        MountFacts facts{"/mnt/share", c.type, "server:/export", c.options};
        DoctorCheck check = JudgeMount(facts);
        EXPECT_EQ(check.outcome, c.outcome) << c.type << " " << c.options << ": " << check.figure;
        // The figure names the file system type whether the mount passes or fails.
        EXPECT_NE(check.figure.find(c.type), std::string::npos) << check.figure;
        if (c.outcome == CheckOutcome::kFail) {
            EXPECT_NE(check.mend.find(c.mendHas), std::string::npos) << c.options << ": " << check.mend;
        } else {
            EXPECT_TRUE(check.mend.empty()) << check.mend;
        }
    }
    // A failure is mended by the mount's own unsafe options where they
    // explain it, by the kind's usual advice otherwise.
    struct MendCase {
        const char* type;
        const char* options;
        const char* check;
        const char* mend;
    };
    const MendCase mends[] = {
        {"cifs", "rw,nobrl,cache=none,nolease", "increments_across_hosts", "mount without nobrl"},
        {"cifs", "rw,nobrl,cache=none,nolease", "lock_excludes_open", "mount without nobrl"},
        {"cifs", "rw,cache=loose,nolease", "stale_reads_across_hosts", "mount with cache=none"},
        {"cifs", "rw,nobrl,cache=loose,nolease", "increments_across_hosts", "mount without nobrl; mount with cache=none"},
        {"cifs", "rw,cache=none,nolease", "stale_reads_across_hosts", "mount with cache=none"},
        {"cifs", "rw,cache=none", "joins_across_hosts", "mount with nolease"},
        {"nfs", "rw,vers=3,nolock", "increments_across_hosts", "mount without nolock"},
        {"nfs4", "rw,local_lock=all", "lock_refused_across_hosts", "mount with local_lock=none"},
    };
    for (const MendCase& c : mends) {
        // The result is dropped on purpose. MendFor receives only a check's name and a share kind,
        // so the mount options it answers from are those remembered from the latest JudgeMount
        // call. Without this call just before it, each row would be answered from the previous
        // row's options.
        JudgeMount(MountFacts{"/mnt", c.type, "s:/x", c.options});
        // Compared in full, unlike the mount rows above, so an extra mend shows up too. With nobrl
        // and cache=loose together, the expected text holds both mends joined by a semicolon,
        // nobrl first.
        EXPECT_EQ(MendFor(c.check, KindOf(c.type)), c.mend) << c.options << " " << c.check;
    }
    // Options with nothing wrong in them replace the remembered local_lock=all of the last row, so
    // the next line gets the usual NFS advice about locking instead of a mend for a particular
    // option.
    JudgeMount(MountFacts{"/mnt", "nfs4", "s:/x", "rw,vers=4.2"});
    EXPECT_NE(MendFor("increments_across_hosts", ShareKind::kNfs).find("locking on"), std::string::npos);

    // Two problems at once: both named, both mended.
    DoctorCheck both = JudgeMount(MountFacts{"/mnt", "cifs", "//s/x", "rw,nobrl,cache=loose,nolease"});
    EXPECT_NE(both.figure.find("nobrl"), std::string::npos);
    EXPECT_NE(both.figure.find("cache=loose"), std::string::npos);
    EXPECT_NE(both.mend.find("cache=none"), std::string::npos);
    JudgeMount(MountFacts{"/mnt", "nfs4", "s:/x", "rw,vers=4.2"});  // the mends the next tests expect
}

// ---- the peers' figures -------------------------------------------------------

PeerFigures SoundFigures(const std::string& host, long increments, long finalCount) {
    // Figures that pass every check when two hosts report 200 increments each and both read a
    // final count of 400. The tests start from these and spoil one field at a time, so a changed
    // outcome can be put down to that field.
    PeerFigures f;
    f.host = host;
    f.pid = 4242;
    f.increments = increments;
    f.finalCount = finalCount;
    // Counts for one host. The judge adds up the hosts, so two of these give the 20 reads and 2
    // lock attempts seen in the expected figures.
    f.lockedReads = f.refreshReads = 10;
    f.lockTries = 1;
    f.modeTries = 2;
    f.joins = 20;         // two a round for ten rounds
    f.joinsCounted = 40;  // each round's count, two hosts joining
    f.clockMeasured = true;
    // Microseconds, so -1.5 ms give or take 12 ms. Hosts built here share one offset, which makes
    // their clocks differ by zero unless a test changes it.
    f.clockOffsetUs = -1500;
    f.clockUncertaintyUs = 12000;
    // A check the host made by itself travels with its figures, and the judge folds such checks
    // from all hosts into one row of its own.
    DoctorCheck own;
    own.name = "lock_excludes_open";
    own.outcome = CheckOutcome::kPass;
    own.figure = "refused while held";
    f.checks = {own};
    return f;
}

// Formats one host's figures, parses them back and compares, then feeds the parser text that no
// finished writer would have produced.
TEST(DoctorPeers, FiguresSurviveTheirFileAndAnythingElseIsRefused) {
    PeerFigures f = SoundFigures("ws-2", 200, 400);
    f.lockedStale = 3;
    // The line break is deliberate: the figures are stored as lines, so a raw break inside a value
    // would be read as the start of another entry. It comes back as a space.
    f.problem = "lock for a read: line\nbreak";
    f.followed = 3;
    f.checks[0].outcome = CheckOutcome::kCannotTell;
    std::string text = FormatPeerFigures(f);
    PeerFigures back;
    ASSERT_TRUE(ParsePeerFigures(text, &back)) << text;
    EXPECT_EQ(back.host, "ws-2");
    EXPECT_EQ(back.pid, 4242);
    EXPECT_EQ(back.increments, 200);
    EXPECT_EQ(back.finalCount, 400);
    EXPECT_EQ(back.lockedStale, 3);
    EXPECT_EQ(back.problem, "lock for a read: line break");
    EXPECT_EQ(back.followed, 3);
    ASSERT_EQ(back.checks.size(), 1u);
    EXPECT_EQ(back.checks[0].outcome, CheckOutcome::kCannotTell);
    EXPECT_EQ(back.checks[0].figure, "refused while held");

    // Nothing from another host reaches the terminal as a control sequence.
    PeerFigures odd = f;
    // An escape byte and a bell byte around ordinary text. Each control byte comes back as a
    // question mark and the printable characters between them stay.
    odd.host = "ws\x1b]0;owned\x07";
    ASSERT_TRUE(ParsePeerFigures(FormatPeerFigures(odd), &back));
    EXPECT_EQ(back.host, "ws?]0;owned?");

    // A file read before its writer finished, or damaged: never half taken.
    for (const std::string& bad : {text.substr(0, text.size() - 4), std::string("pid twelve\nend\n"),
                                   std::string("check x maybe fig\nend\n"), std::string("")}) {
        // The first of these is good text with its last four characters cut off, so the parser
        // must notice a missing end and not only malformed entries.
        EXPECT_FALSE(ParsePeerFigures(bad, &back)) << bad;
    }
    // Whatever bytes another host left there, parsing ends without harm.
    std::mt19937 random(7);
    // The generator has a fixed seed, so all 2000 rounds repeat exactly and a crash can be
    // reproduced.
    for (int i = 0; i < 2000; ++i) {
        std::string mangled = text;
        // Overwrites four bytes at random places, which may coincide. The text is not empty here,
        // so the remainder is well defined.
        for (int n = 0; n < 4; ++n) mangled[random() % mangled.size()] = static_cast<char>(random() % 256);
        // Also cuts the text at a random length, from nothing up to the whole. The result is
        // ignored because some mangled texts may still be well formed; what matters is that the
        // call returns.
        ParsePeerFigures(mangled.substr(0, random() % (mangled.size() + 1)), &back);
    }
}

// Fixes the share kind to Gluster, which is why the mends looked for below mention direct-io-mode.
std::vector<DoctorCheck> Judged(const std::vector<PeerFigures>& all) { return JudgePeers(all, ShareKind::kGluster); }

TEST(DoctorPeers, EachFaultFailsItsCheck) {
    // Turns a list of checks into one letter each, so a whole judgement compares as a string.
    // Counting from 0, the places are: increments kept, reads under a lock, refreshed reads, lock
    // attempts, open mode attempts, joins, the hosts' own checks, clocks.
    auto outcomes = [](const std::vector<DoctorCheck>& checks) {
        std::string text;
        for (const DoctorCheck& check : checks) text += std::string(OutcomeWord(check.outcome)).substr(0, 1);
        return text;  // p pass, f fail, c cannot tell; in the order shown
    };
    // The expected total is the sum of what the hosts added, 200 + 200 = 400, and both hosts read
    // exactly that.
    std::vector<PeerFigures> sound = {SoundFigures("a", 200, 400), SoundFigures("b", 200, 400)};
    EXPECT_EQ(outcomes(Judged(sound)), "pppppppp");
    EXPECT_EQ(Judged(sound)[0].figure, "400 of 400 kept");

    // Both hosts agree on 210, so agreement alone is not enough: 190 of the 400 increments are
    // missing.
    std::vector<PeerFigures> lost = {SoundFigures("a", 200, 210), SoundFigures("b", 200, 210)};
    std::vector<DoctorCheck> checks = Judged(lost);
    EXPECT_EQ(outcomes(checks), "fppppppp");
    EXPECT_EQ(checks[0].figure, "210 of 400 kept");
    EXPECT_NE(checks[0].mend.find("direct-io-mode"), std::string::npos);

    // The reverse case: host a reads the right total but b reads 399. The check still fails, and
    // the figure names the host that differs.
    std::vector<PeerFigures> disagree = {SoundFigures("a", 200, 400), SoundFigures("b", 200, 399)};
    EXPECT_EQ(Judged(disagree)[0].figure, "400 of 400 kept; b read 399");
    EXPECT_EQ(outcomes(Judged(disagree)), "fppppppp");

    std::vector<PeerFigures> stale = sound;
    // Two separate faults on two hosts, to show that each lands in its own row: stale reads under
    // a lock in place 1, stale refreshed reads in place 2. The figure adds up both hosts' reads,
    // 10 + 10, and names only the host that had stale ones.
    stale[1].lockedStale = 4;
    stale[0].refreshStale = 1;
    EXPECT_EQ(outcomes(Judged(stale)), "pffppppp");
    EXPECT_EQ(Judged(stale)[1].figure, "4 of 20 reads stale (at b: 4 of 10)");

    std::vector<PeerFigures> lockless = sound;
    // Granted means an attempt got through that ought to have been refused. Of the two lock
    // attempts, one per host, one was granted, which leaves 1 of 2 refused.
    lockless[0].lockGranted = 1;
    lockless[1].modeGranted = 2;
    EXPECT_EQ(outcomes(Judged(lockless)), "pppffppp");
    EXPECT_EQ(Judged(lockless)[3].figure, "1 of 2 attempts refused");

    // A count handed out twice in one of the groups started at once.
    std::vector<PeerFigures> joinsLost = sound;
    // Each host joined 20 times, so 40 joins should have been counted. The figure expected below
    // begins with 1 lost, which is 40 less the 39 counted by a, not the 38 counted by b.
    joinsLost[0].joinsCounted = 39;
    joinsLost[1].joinsCounted = 38;
    checks = Judged(joinsLost);
    EXPECT_EQ(outcomes(checks), "pppppfpp");
    EXPECT_EQ(checks[5].figure.rfind("1 of 40 joins lost", 0), 0u) << checks[5].figure;
    EXPECT_NE(checks[5].mend.find("direct-io-mode"), std::string::npos);

    std::vector<PeerFigures> ownFault = sound;
    // A failure in a host's own check fails only the row for those checks, in place 6. That row
    // names both the host and the check, since the other hosts may have passed it.
    ownFault[1].checks[0].outcome = CheckOutcome::kFail;
    EXPECT_EQ(outcomes(Judged(ownFault)), "ppppppfp");
    EXPECT_NE(Judged(ownFault)[6].figure.find("b: lock_excludes_open"), std::string::npos);

    std::vector<PeerFigures> gone = sound;
    // Default figures hold no measurements, so rows that need numbers from both hosts become
    // cannot tell instead of failing. The row for the hosts' own checks still passes: a's check
    // passed and b reports none.
    gone[1] = PeerFigures{};  // as SharedChecks leaves a peer whose figures never came
    gone[1].host = "b";
    gone[1].problem = "its figures never came";
    checks = Judged(gone);
    EXPECT_EQ(outcomes(checks), "ccccccpc");
    EXPECT_EQ(checks[0].figure, "b: its figures never came");
    EXPECT_EQ(checks[7].figure, "1 of 2 clocks measured");

    // The doctor that gave up is named with its cause, not the one that
    // stopped waiting for it, whatever their places.
    std::vector<PeerFigures> gaveUp = sound;
    gaveUp[0].problem = "the doctor on b (place 2) gave up (W1)";
    // Marks a's problem as an echo of the doctor in place 2. Without this mark, a's text would
    // compete with the real cause, and a comes first in the list.
    gaveUp[0].followed = 2;
    gaveUp[1].problem = "lock for a write: Permission denied";
    EXPECT_EQ(Judged(gaveUp)[0].figure, "b: lock for a write: Permission denied");
    gaveUp[1].problem.clear();  // its figures say nothing more: the echo still tells
    EXPECT_EQ(Judged(gaveUp)[0].figure, "a: the doctor on b (place 2) gave up (W1)");
}

// Every station reads the group's start second on its own clock: a host
// whose clock is off by more than 50 ms is named, with which way.
TEST(DoctorPeers, ClocksApartAreNamed) {
    struct Case {
        const char* name;
        // A smaller offset means a clock further ahead: -201500 against a's -1500 puts c 200.0 ms
        // ahead of a. The expected figures fit a comparison with the middle offset rather than
        // between the extremes. For -1500, 3000 and 200 the middle is 200, so the widest
        // difference is 2.8 ms, not 4.5.
        std::vector<long> offsetsUs;  // the server's clock less each host's
        // Being over 50 ms fails only when the excess is larger than both uncertainties together,
        // 12 + 12 = 24 ms. A difference of 78.3 ms is 28.3 over and fails; 58.3 ms is only 8.3
        // over and cannot be told.
        CheckOutcome outcome;
        const char* figure;
    } cases[] = {
        {"together", {-1500, 3000, 200}, CheckOutcome::kPass,
         "widest difference 2.8 ms (each within 12.0 ms, from the file server's time stamps)"},
        {"c 200 ms ahead", {-1500, 3000, -201500}, CheckOutcome::kFail,
         "c's clock 200.0 ms ahead of a's; widest difference 200.0 ms (each within 12.0 ms, from the file server's "
         "time stamps)"},
        {"b 80 ms behind", {-1500, 78500, 200}, CheckOutcome::kFail, "b's clock 78.3 ms behind c's; widest difference "
                                                                    "78.3 ms (each within 12.0 ms, from the file "
                                                                    "server's time stamps)"},
        // Beyond the tolerance by less than the two uncertainties: either
        // clock may be right.
        {"b 60 ms behind, 12 ms each way", {-1500, 58500, 200}, CheckOutcome::kCannotTell,
         "widest difference 58.3 ms (each within 12.0 ms, from the file server's time stamps)"},
        {"two apart", {0, 100000}, CheckOutcome::kFail, "b's clock 100.0 ms behind a's; widest difference 100.0 ms "
                                                        "(each within 12.0 ms, from the file server's time stamps)"},
    };
    for (const Case& c : cases) {
        std::vector<PeerFigures> all;
        for (size_t i = 0; i < c.offsetsUs.size(); ++i) {
            // Hosts are named a, b, c by position, matching the names in the expected figures. The
            // final count grows with the number of hosts, so the increments stay sound for groups
            // of two and of three.
            all.push_back(SoundFigures(std::string(1, static_cast<char>('a' + i)), 200, 200 * static_cast<long>(c.offsetsUs.size())));
            all.back().clockOffsetUs = c.offsetsUs[i];
        }
        // Place 7 is the clock row; the name is checked next so that a change in the order of rows
        // is noticed here.
        DoctorCheck check = Judged(all)[7];
        EXPECT_EQ(check.name, "clocks_across_hosts");
        EXPECT_EQ(check.outcome, c.outcome) << c.name;
        EXPECT_EQ(check.figure, c.figure) << c.name;
        // A mend accompanies a failure only. A clock difference that cannot be settled gets none,
        // because it is not known that anything needs mending.
        EXPECT_EQ(check.mend.empty(), c.outcome != CheckOutcome::kFail) << c.name;
    }
    // The offsets travel in the published figures.
    PeerFigures back;
    ASSERT_TRUE(ParsePeerFigures(FormatPeerFigures(SoundFigures("a", 1, 1)), &back));
    EXPECT_TRUE(back.clockMeasured);
    EXPECT_EQ(back.clockOffsetUs, -1500);
    EXPECT_EQ(back.clockUncertaintyUs, 12000);
    // An uncertainty is a width, so a negative one makes the whole text invalid.
    EXPECT_FALSE(ParsePeerFigures("clock 5 -1\nend\n", &back));
}

// ---- verdict ----------------------------------------------------------------------

TEST(DoctorReport, VerdictAndExitStatus) {
    // One check of each outcome. The second string is the title, and it is the title, not the
    // name, that the verdict line quotes.
    DoctorCheck pass{"a", "check a", CheckOutcome::kPass, "fine", ""};
    DoctorCheck fail{"b", "check b", CheckOutcome::kFail, "bad", "mend it"};
    DoctorCheck unknown{"c", "check c", CheckOutcome::kCannotTell, "no answer", ""};
    DoctorCheck notRun{"d", "check d", CheckOutcome::kNotRun, "needs peers", ""};
    struct VerdictCase {
        // Zero means a doctor working alone, whose verdict rests on its local checks; the shared
        // row is then marked as not run and does not spoil it.
        int peers;
        std::vector<DoctorCheck> local, shared;
        // 0 for sound, 1 for not sound, 2 for cannot tell. A failure outranks an unknown, so a mix
        // of the two gives 1.
        int status;
        const char* lineHas;
    };
    const VerdictCase cases[] = {
        {0, {pass, pass}, {notRun}, 0, "sound on this host"},
        {0, {pass, unknown}, {notRun}, 2, "cannot tell: check c (no answer)"},
        {0, {unknown, fail}, {notRun}, 1, "not sound: check b"},
        {0, {}, {notRun}, 2, "nothing could be checked"},
        // With peers the group's checks decide, the same at every host.
        {2, {fail}, {pass, pass}, 0, "every check passed on all 2 hosts"},
        {2, {pass}, {pass, fail}, 1, "not sound: check b"},
        {2, {pass}, {unknown, unknown}, 2, "cannot tell: check c, check c (no answer)"},
        // A failure stands even where other checks could not be made, and is
        // named: this host's own when the group's checks could not all be.
        {0, {fail, unknown}, {notRun}, 1, "not sound: check b; cannot tell check c (no answer)"},
        {2, {fail}, {unknown, pass}, 1, "not sound: check b; cannot tell check c (no answer)"},
        {2, {pass}, {fail, unknown}, 1, "not sound: check b; cannot tell check c (no answer)"},
    };
    for (const VerdictCase& c : cases) {
        DoctorReport report;
        report.peers = c.peers;
        report.local = c.local;
        report.shared = c.shared;
        EXPECT_EQ(VerdictStatus(JudgeReport(report)), c.status) << VerdictLine(report);
        EXPECT_NE(VerdictLine(report).find(c.lineHas), std::string::npos) << VerdictLine(report);
        // The JSON has to carry the same status and the same sentence as the verdict functions, so
        // that a script and a person reading the table come to the same conclusion.
        Json json = Json::parse(ReportJson(report));
        EXPECT_EQ(json["exit_status"], c.status);
        EXPECT_EQ(json["summary"], VerdictLine(report));
    }
    // A failure's mend stands under its row.
    DoctorReport report;
    report.local = {fail};
    report.shared = {notRun};
    std::string table = ReportTable(report);
    EXPECT_NE(table.find("check b"), std::string::npos);
    EXPECT_LT(table.find("bad\n"), table.find("mend: mend it\n"));
}

// ---- the program ------------------------------------------------------------------

struct DoctorRun {
    // -1 stands for no process and no pipe, until StartDoctor fills the fields in.
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// Returns without waiting, so a test can have several doctors running together or signal one
// midway. The caller must pass the result to Finish, which closes the pipes and collects the
// process.
DoctorRun StartDoctor(const fs::path& cwd, const std::vector<std::string>& args) {
    Spawned spawned = SpawnProgram(NPTEST_DOCTOR, cwd, args);
    EXPECT_GE(spawned.pid, 0);
    if (spawned.in >= 0) close(spawned.in);  // it reads nothing
    return DoctorRun{spawned.pid, spawned.out, spawned.err};
}

struct DoctorResult {
    int status;
    std::string out, err;
};

DoctorResult Finish(DoctorRun run) {
    DoctorResult result;
    // Output is read to its end before the wait for the exit. A program that fills a pipe nobody
    // reads blocks in its write, and waiting first could then hang until the limit.
    result.out = ReadToEnd(run.out, 60000);
    result.err = ReadToEnd(run.err, 5000);
    close(run.out);
    close(run.err);
    result.status = WaitExit(run.pid, 60000);
    return result;
}

DoctorResult RunDoctor(const fs::path& cwd, const std::vector<std::string>& args) {
    return Finish(StartDoctor(cwd, args));
}

// The iterator skips the dot entries, so an empty result means the directory really is empty. The
// order of names is unspecified, so a caller expecting more than one has to sort them.
std::vector<std::string> Entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    return names;
}

// Everything from the verdict to the end of the table, or an empty string if there is none. This
// leaves out the rows above it, which may differ between doctors of one group.
std::string VerdictOf(const std::string& table) {
    size_t at = table.find("Verdict:");
    return at == std::string::npos ? "" : table.substr(at);
}

TEST(DoctorProgram, AloneInALocalDirectory) {
    ScratchDir scratch = EnterScratchDir("doctor-alone");
    ASSERT_FALSE(scratch.dir.empty());
    // With no directory argument the doctor checks its working directory; the JSON run below names
    // the same directory explicitly.
    DoctorResult table = RunDoctor(scratch.dir, {});
    EXPECT_EQ(table.status, 0) << table.out << table.err;
    for (const char* row : {"file system and mount options", "lock excludes another open",
                            "lock beyond the end of a file", "exclusive create vs shared open", "direct transfers",
                            "locked transaction", "locked increments from every host"}) {
        EXPECT_NE(table.out.find(row), std::string::npos) << row << "\n" << table.out;
    }
    EXPECT_NE(table.out.find("needs doctors on other hosts"), std::string::npos);
    EXPECT_NE(VerdictOf(table.out).find("sound on this host"), std::string::npos) << table.out;

    DoctorResult json = RunDoctor(scratch.dir, {"--json", scratch.dir.string()});
    EXPECT_EQ(json.status, 0) << json.err;
    // Parsing with exceptions turned off yields a discarded value for bad input, so the assertion
    // can print the output instead of the test ending in a throw.
    Json report = Json::parse(json.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << json.out;
    // Compared in canonical form because the scratch path may pass through symbolic links, which
    // the doctor's report has resolved.
    EXPECT_EQ(report["directory"], fs::canonical(scratch.dir).string());
    EXPECT_EQ(report["verdict"], "sound");
    // Asserted before the loop, since a loop over an empty list would pass without checking
    // anything.
    ASSERT_EQ(report["checks"].size(), 6u);
    for (const Json& check : report["checks"]) EXPECT_EQ(check["result"], "pass") << check;
    for (const Json& check : report["across_hosts"]) EXPECT_EQ(check["result"], "not run") << check;
    EXPECT_TRUE(Entries(scratch.dir).empty()) << testing::PrintToString(Entries(scratch.dir));
    LeaveScratchDir(scratch);
}

TEST(DoctorProgram, BadUsageTouchesNothing) {
    ScratchDir scratch = EnterScratchDir("doctor-usage");
    ASSERT_FALSE(scratch.dir.empty());
    // Three command lines the option parser refuses, and one it accepts whose directory does not
    // exist. All of them end with status 2, a message on standard error and nothing on standard
    // output.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--peers", "1"}, {"--frobnicate"}, {"a", "b"}, {(scratch.dir / "missing").string()}}) {
        DoctorResult result = RunDoctor(scratch.dir, args);
        EXPECT_EQ(result.status, 2) << testing::PrintToString(args);
        EXPECT_TRUE(result.out.empty()) << result.out;
        EXPECT_NE(result.err.find("nptest-doctor: "), std::string::npos) << result.err;
    }
    DoctorResult help = RunDoctor(scratch.dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    // A search that must match at position 0, which makes it a test for how the text begins.
    EXPECT_EQ(help.out.rfind("Usage: nptest-doctor", 0), 0u) << help.out;
    DoctorResult version = RunDoctor(scratch.dir, {"--version"});
    EXPECT_EQ(version.out, std::string("nptest-doctor ") + NPTEST_VERSION + "\n");
    EXPECT_TRUE(Entries(scratch.dir).empty());
    LeaveScratchDir(scratch);
}

TEST(DoctorProgram, PeersInOneDirectoryAgreeAndLeaveNothing) {
    ScratchDir scratch = EnterScratchDir("doctor-peers");
    ASSERT_FALSE(scratch.dir.empty());
    // A place left by a doctor of this host that is gone is taken over.
    {
        // Yields a process number that belonged to a real process and has just been freed: the
        // child exits at once and waitpid reaps it, so it does not linger as a zombie that still
        // counts as existing.
        pid_t gone = fork();
        // _exit skips the exit handlers and the flushing of buffers the child inherited from the
        // test program, which could otherwise print pending output twice.
        if (gone == 0) _exit(0);
        waitpid(gone, nullptr, 0);
        FILE* left = fopen((scratch.dir / "NET$DOC.P1").c_str(), "w");
        ASSERT_NE(left, nullptr);
        // Zero filled, with one byte held back from gethostname, so the name is terminated even if
        // it had to be cut.
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        // The claim names this host, which lets the doctors look up the process number here and
        // find it gone. A claim from another host could not be checked that way.
        fprintf(left, "nptest-doctor %s %d 0123ABCD\n", host, static_cast<int>(gone));
        fclose(left);
    }
    std::vector<DoctorRun> runs;
    // All three are started before any is finished. Running them one after another would leave the
    // first waiting for peers that do not exist yet, until its 30 seconds ran out.
    for (int i = 0; i < 3; ++i) runs.push_back(StartDoctor(scratch.dir, {"--peers", "3", "--wait", "30"}));
    std::vector<DoctorResult> results;
    for (const DoctorRun& run : runs) results.push_back(Finish(run));
    for (const DoctorResult& result : results) {
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_EQ(VerdictOf(result.out), VerdictOf(results[0].out));
        // Three doctors with 200 increments each make 600, the same total in every doctor's table.
        EXPECT_NE(result.out.find("600 of 600 kept"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("0 of 40 reads stale"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("6 of 6 attempts refused"), std::string::npos) << result.out;
    }
    // The verdict counts doctors as hosts, so three of them on one machine are reported as 3
    // hosts.
    EXPECT_NE(VerdictOf(results[0].out).find("every check passed on all 3 hosts"), std::string::npos);
    EXPECT_TRUE(Entries(scratch.dir).empty()) << testing::PrintToString(Entries(scratch.dir));
    LeaveScratchDir(scratch);
}

TEST(DoctorProgram, WithoutItsPeersItCannotTellAndCleansUp) {
    ScratchDir scratch = EnterScratchDir("doctor-lonely");
    ASSERT_FALSE(scratch.dir.empty());
    // One second keeps the test short; the peer never comes, and a missing peer gives cannot tell,
    // not a failure.
    DoctorResult lonely = RunDoctor(scratch.dir, {"--peers", "2", "--wait", "1"});
    EXPECT_EQ(lonely.status, 2) << lonely.out;
    EXPECT_NE(lonely.out.find("1 of 2 doctors came within 1 s"), std::string::npos) << lonely.out;
    EXPECT_TRUE(Entries(scratch.dir).empty());

    // A place whose claim would name files elsewhere is never taken for a
    // group; the doctor waits beside it and touches nothing outside.
    fs::create_directories(scratch.dir / "share" / "NET$DOC.");
    {
        // The last word of the claim is a path where the other claims have a plain identifier.
        // Appended to the NET$DOC. prefix it gives NET$DOC./../../OUT, and because a directory of
        // that name was created above, the path would resolve to OUT beside share, outside the
        // checked directory.
        FILE* odd = fopen((scratch.dir / "share" / "NET$DOC.P1").c_str(), "w");
        ASSERT_NE(odd, nullptr);
        fputs("nptest-doctor elsewhere 1 /../../OUT\n", odd);
        fclose(odd);
    }
    // A name made and removed outside would still change the directory's time.
    const fs::file_time_type outsideBefore = fs::last_write_time(scratch.dir);
    DoctorResult beside = RunDoctor(scratch.dir / "share", {"--peers", "2", "--wait", "1"});
    EXPECT_EQ(fs::last_write_time(scratch.dir), outsideBefore);
    EXPECT_EQ(beside.status, 2) << beside.out;
    std::vector<std::string> left = Entries(scratch.dir / "share");
    std::sort(left.begin(), left.end());
    // Just the two planted entries are left: the doctor removed its own files and did not clear
    // away a claim it had not accepted.
    EXPECT_EQ(left, (std::vector<std::string>{"NET$DOC.", "NET$DOC.P1"}));
    EXPECT_EQ(Entries(scratch.dir), std::vector<std::string>{"share"});
    fs::remove_all(scratch.dir / "share");

    // A place another host's doctor left behind is named, not taken.
    {
        // Process 77 belongs to another host, so this machine has no way of telling whether it
        // still runs. That is the difference from the taken over place in the previous test.
        FILE* left = fopen((scratch.dir / "NET$DOC.P2").c_str(), "w");
        ASSERT_NE(left, nullptr);
        fputs("nptest-doctor elsewhere 77 0123ABCD\n", left);
        fclose(left);
    }
    DoctorResult named = RunDoctor(scratch.dir, {"--peers", "2", "--wait", "1"});
    EXPECT_EQ(named.status, 2);
    EXPECT_NE(named.out.find("no answer from NET$DOC.P2 (elsewhere pid 77)"), std::string::npos) << named.out;
    EXPECT_EQ(Entries(scratch.dir), std::vector<std::string>{"NET$DOC.P2"});
    // Removed by the test itself, because the rounds below need an empty directory, both at their
    // start and for their final check.
    fs::remove(scratch.dir / "NET$DOC.P2");

    // Interrupted while it waits: its files go with it.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // No --wait is given, so the default of 120 seconds applies and the doctor is still
        // waiting when the signal arrives.
        DoctorRun run = StartDoctor(scratch.dir, {"--peers", "2"});
        int64_t deadline = NowMs() + 10000;
        while (!fs::exists(scratch.dir / "NET$DOC.P1") && NowMs() < deadline) usleep(5000);
        // The signal is sent only once the place file exists. Sent earlier, it could arrive before
        // there was anything to clean up, and the empty directory at the end would prove nothing.
        ASSERT_TRUE(fs::exists(scratch.dir / "NET$DOC.P1"));
        kill(run.pid, sig);
        DoctorResult result = Finish(run);
        // The shell's convention for death by signal: SIGINT is 2, which gives 130, and SIGTERM is
        // 15, which gives 143.
        EXPECT_EQ(result.status, 128 + sig);
        EXPECT_TRUE(Entries(scratch.dir).empty()) << testing::PrintToString(Entries(scratch.dir));
    }
    LeaveScratchDir(scratch);
}

}  // namespace
