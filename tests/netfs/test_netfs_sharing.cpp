// Sharing modes between two client machines of a GlusterFS volume: what one
// station holds decides what another, on another mount, may open or delete.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "tests/netfs/Agent.h"

namespace {

struct SharingCase {
    const char* name;
    bool fileExists;       // a 10-byte file is there before the case starts
    const char* holderOp;  // what station A holds: "", "excl" or "shared"
    bool holderCloses;     // A lets go again before B acts
    const char* otherOp;   // what station B on the other mount does
    const char* expected;  // B's result: "ok" or "err N"
    const char* sizeAfter; // the file as B then sees it: "10", "0" or "absent"
};

const SharingCase kCases[] = {
    {"shared open of an absent file", false, "", false, "shared", "err 2", "absent"},
    {"exclusive create with nobody there", false, "", false, "excl", "ok", "0"},
    {"exclusive create over a file nobody holds", true, "", false, "excl", "ok", "0"},
    {"delete with nobody there", true, "", false, "delete", "ok", "absent"},
    {"exclusive create while it is held exclusively", true, "excl", false, "excl", "err 13", "0"},
    {"shared open while it is held exclusively", true, "excl", false, "shared", "err 13", "0"},
    {"delete while it is held exclusively", true, "excl", false, "delete", "err 13", "0"},
    {"exclusive create while it is open shared", true, "shared", false, "excl", "err 13", "10"},
    {"shared open while it is open shared", true, "shared", false, "shared", "ok", "10"},
    {"delete while it is open shared", true, "shared", false, "delete", "err 13", "10"},
    {"exclusive create after the shared open closed", true, "shared", true, "excl", "ok", "0"},
    {"delete after the shared open closed", true, "shared", true, "delete", "ok", "absent"},
    {"shared open after the exclusive create closed", true, "excl", true, "shared", "ok", "0"},
};

std::string Handle(const std::string& reply) {
    std::vector<std::string> words = Words(reply);
    return words.size() == 2 && words[0] == "ok" ? words[1] : "";
}

TEST(NetfsSharing, ModesHoldBetweenMounts) {
    AgentPair pair("sharing");
    Agent& a = pair.a;
    Agent& b = pair.b;
    int index = 0;
    for (const SharingCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string name = "CASE" + std::to_string(++index) + ".SYN";
        if (c.fileExists) {
            std::string h = Handle(Ask(a, "excl " + name));
            ASSERT_FALSE(h.empty());
            ASSERT_EQ(Ask(a, "put " + h + " 0123456789"), "ok");
            ASSERT_EQ(Ask(a, "close " + h), "ok");
            ASSERT_EQ(Ask(b, "size " + name), "ok 10") << "B must see A's file at once";
        }
        std::string held;
        if (c.holderOp[0] != '\0') {
            held = Handle(Ask(a, std::string(c.holderOp) + " " + name));
            ASSERT_FALSE(held.empty());
            if (c.holderCloses) {
                ASSERT_EQ(Ask(a, "close " + held), "ok");
                held.clear();
            }
        }
        std::string reply = Ask(b, std::string(c.otherOp) + " " + name);
        std::string result = reply.rfind("ok", 0) == 0 ? "ok" : reply;
        EXPECT_EQ(result, c.expected);
        std::string size = Ask(b, "size " + name);
        EXPECT_EQ(size == "err -1" ? "absent" : size.substr(3), c.sizeAfter);
        if (std::string h = Handle(reply); !h.empty() && std::string(c.otherOp) != "delete") Ask(b, "close " + h);
        if (!held.empty()) Ask(a, "close " + held);
        Ask(a, "delete " + name);
    }
    pair.Finish();
}

// Once a station's close has returned, the other mount finds the file free:
// the last station to leave removes the sync file even when another left a
// moment before it.
TEST(NetfsSharing, AClosedOpenNoLongerHoldsTheFile) {
    AgentPair pair("closed");
    Agent& a = pair.a;
    Agent& b = pair.b;
    int refused = 0;
    for (int round = 0; round < 100; ++round) {
        std::string h = Handle(Ask(a, round % 2 == 0 ? "excl GONE.SYN" : "shared GONE.SYN"));
        ASSERT_FALSE(h.empty());
        ASSERT_EQ(Ask(a, "close " + h), "ok");
        std::string deleted = Ask(b, "delete GONE.SYN");
        refused += deleted != "ok";
        if (deleted != "ok") {
            ASSERT_EQ(Ask(b, "delete GONE.SYN"), "ok") << "still held well after the close";
        }
        // Leave the file for the next round's shared open.
        std::string made = Handle(Ask(b, "excl GONE.SYN"));
        ASSERT_FALSE(made.empty());
        ASSERT_EQ(Ask(b, "close " + made), "ok");
    }
    EXPECT_EQ(refused, 0) << "deletes refused right after the other mount's close";
    pair.Finish();
}

// A station deletes the sync file and creates it anew while the other keeps
// opening it shared: every open it gets must be of the file the name denotes
// at that moment, never of one deleted under it.
TEST(NetfsSharing, OpenNeverLandsOnADeletedFile) {
    AgentPair pair("identity");
    Agent& a = pair.a;
    Agent& b = pair.b;
    int opened = 0;
    for (int round = 0; round < 40; ++round) {
        Send(a, "delete CYCLE.SYN");
        Send(b, "shared CYCLE.SYN");
        Receive(a);
        std::string reply = Receive(b);
        std::string h = Handle(reply);
        if (h.empty()) {
            // Absent (2), or held by A's delete or create (13).
            EXPECT_TRUE(reply == "err 2" || reply == "err 13") << reply;
        } else {
            ++opened;
            // The open keeps the file alive: A can neither delete nor
            // replace it, and B's name still denotes it.
            EXPECT_EQ(Ask(a, "delete CYCLE.SYN"), "err 13");
            EXPECT_NE(Ask(b, "size CYCLE.SYN"), "err -1");
            Ask(b, "close " + h);
        }
        std::string created = Handle(Ask(a, "excl CYCLE.SYN"));
        ASSERT_FALSE(created.empty());
        Ask(a, "close " + created);
    }
    RecordProperty("opened", opened);
    pair.Finish();
}

}  // namespace
