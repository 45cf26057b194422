// What the doctor found: one entry per check, in the order they are shown.
#pragma once
#include <string>
#include <vector>

enum class CheckOutcome {
    kPass,
    kFail,
    kCannotTell,  // the check could not be made (an error, a peer gone)
    kNotRun,      // needs peers, and none were asked for
};

struct DoctorCheck {
    std::string name;     // the key in the JSON report: "lock_excludes_open"
    std::string title;    // the words in the table: "lock excludes another open"
    CheckOutcome outcome = CheckOutcome::kCannotTell;
    std::string figure;   // what was measured or seen
    std::string mend;     // for a failure: the setting that mends it
};

// One host's own checks as its peers learn them.
struct HostSummary {
    int index = 0;  // 1..peers
    std::string host;
    int pid = 0;
    std::vector<DoctorCheck> checks;  // name and outcome (and figure) only
};

struct DoctorReport {
    std::string directory;  // as resolved
    std::string host;
    int self = 0;           // this doctor's place among the peers; 0 alone
    int peers = 0;          // doctors asked for; 0 alone
    std::vector<DoctorCheck> local;   // this host's checks
    std::vector<DoctorCheck> shared;  // the checks across hosts
    std::vector<HostSummary> hosts;   // every host's own checks (with peers)
};

// The outcome as the report and the peers' files spell it.
inline const char* OutcomeWord(CheckOutcome outcome) {
    switch (outcome) {
    case CheckOutcome::kPass: return "pass";
    case CheckOutcome::kFail: return "fail";
    case CheckOutcome::kCannotTell: return "cannot tell";
    case CheckOutcome::kNotRun: return "not run";
    }
    return "cannot tell";
}

// The outcome of a word OutcomeWord gives; false for any other.
inline bool OutcomeOfWord(const std::string& word, CheckOutcome* outcome) {
    for (CheckOutcome each :
         {CheckOutcome::kPass, CheckOutcome::kFail, CheckOutcome::kCannotTell, CheckOutcome::kNotRun}) {
        if (word == OutcomeWord(each)) {
            *outcome = each;
            return true;
        }
    }
    return false;
}
