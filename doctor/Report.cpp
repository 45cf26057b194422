// Writing the doctor's report.
#include "doctor/Report.h"

#include <nlohmann/json.hpp>

#include <vector>

#ifndef NPTEST_VERSION
#error "NPTEST_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace {

using Json = nlohmann::ordered_json;

constexpr size_t kTitleWidth = 36;
constexpr size_t kOutcomeWidth = 12;

// The checks the verdict rests on: with peers the group's (every host's own
// checks among them), so that every host judges alike; alone its own.
const std::vector<DoctorCheck>& Deciding(const DoctorReport& report) {
    return report.peers > 0 ? report.shared : report.local;
}

std::string Titles(const std::vector<DoctorCheck>& checks, CheckOutcome outcome) {
    std::string titles;
    for (const DoctorCheck& check : checks) {
        if (check.outcome == outcome) titles += (titles.empty() ? "" : "; ") + check.title;
    }
    return titles;
}

std::string Padded(const std::string& text, size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

void AddRows(std::string* table, const std::vector<DoctorCheck>& checks) {
    for (const DoctorCheck& check : checks) {
        *table += "  " + Padded(check.title, kTitleWidth) + Padded(OutcomeWord(check.outcome), kOutcomeWidth) +
                  check.figure + "\n";
        if (!check.mend.empty()) {
            *table += "  " + std::string(kTitleWidth + kOutcomeWidth, ' ') + "mend: " + check.mend + "\n";
        }
    }
}

Json ChecksJson(const std::vector<DoctorCheck>& checks) {
    Json list = Json::array();
    for (const DoctorCheck& check : checks) {
        Json entry;
        entry["name"] = check.name;
        entry["title"] = check.title;
        entry["result"] = OutcomeWord(check.outcome);
        entry["figure"] = check.figure;
        if (!check.mend.empty()) entry["mend"] = check.mend;
        list.push_back(entry);
    }
    return list;
}

// The checks that could not be made, each with its reason, a reason shared
// by several said once.
std::string Unknowns(const std::vector<DoctorCheck>& checks) {
    std::vector<std::string> reasons;
    std::vector<std::string> titles;
    for (const DoctorCheck& check : checks) {
        if (check.outcome != CheckOutcome::kCannotTell) continue;
        size_t at = 0;
        while (at < reasons.size() && reasons[at] != check.figure) ++at;
        if (at == reasons.size()) {
            reasons.push_back(check.figure);
            titles.push_back(check.title);
        } else {
            titles[at] += ", " + check.title;
        }
    }
    std::string text;
    for (size_t i = 0; i < reasons.size(); ++i) {
        text += (i == 0 ? "" : "; ") + titles[i] + " (" + reasons[i] + ")";
    }
    return text;
}

const char* VerdictWord(Verdict verdict) {
    switch (verdict) {
    case Verdict::kSound: return "sound";
    case Verdict::kUnsound: return "not sound";
    case Verdict::kCannotTell: return "cannot tell";
    }
    return "cannot tell";
}

// The checks that failed. With peers the group's checks decide, the same
// at every host, and their row of every host's own checks carries this
// host's failures; where the group's checks could not all be made, that row
// may not have been either, and this host's own failures are named first.
std::string FailedTitles(const DoctorReport& report) {
    if (report.peers == 0) return Titles(report.local, CheckOutcome::kFail);
    bool groupUntold = report.shared.empty();
    for (const DoctorCheck& check : report.shared) groupUntold = groupUntold || check.outcome == CheckOutcome::kCannotTell;
    std::string titles = groupUntold ? Titles(report.local, CheckOutcome::kFail) : "";
    std::string across = Titles(report.shared, CheckOutcome::kFail);
    if (!across.empty()) titles += (titles.empty() ? "" : "; ") + across;
    return titles;
}

}  // namespace

// A failed check makes the share unsound whatever else could not be told.
Verdict JudgeReport(const DoctorReport& report) {
    if (!FailedTitles(report).empty()) return Verdict::kUnsound;
    const std::vector<DoctorCheck>& checks = Deciding(report);
    bool unknown = checks.empty();
    for (const DoctorCheck& check : checks) {
        if (check.outcome == CheckOutcome::kCannotTell) unknown = true;
    }
    return unknown ? Verdict::kCannotTell : Verdict::kSound;
}

int VerdictStatus(Verdict verdict) {
    switch (verdict) {
    case Verdict::kSound: return 0;
    case Verdict::kUnsound: return 1;
    case Verdict::kCannotTell: return 2;
    }
    return 2;
}

std::string VerdictLine(const DoctorReport& report) {
    Verdict verdict = JudgeReport(report);
    const std::vector<DoctorCheck>& checks = Deciding(report);
    std::string line = std::string("Verdict: ") + VerdictWord(verdict);
    switch (verdict) {
    case Verdict::kSound:
        if (report.peers > 0) return line + ": every check passed on all " + std::to_string(report.peers) + " hosts";
        return line + " on this host; the checks across hosts need a doctor on each (--peers N)";
    case Verdict::kUnsound: {
        line += ": " + FailedTitles(report);
        std::string unknowns = Unknowns(checks);
        return unknowns.empty() ? line : line + "; cannot tell " + unknowns;
    }
    case Verdict::kCannotTell:
        return line + ": " + (checks.empty() ? std::string("nothing could be checked") : Unknowns(checks));
    }
    return line;
}

std::string ReportTable(const DoctorReport& report) {
    std::string table = std::string("nptest-doctor ") + NPTEST_VERSION + ": " + report.directory + " on " +
                        report.host + "\n\nOn this host\n";
    AddRows(&table, report.local);
    if (report.peers > 0) {
        table += "\nAcross " + std::to_string(report.peers) + " hosts";
        if (report.self > 0) {
            table += " (this is " + std::to_string(report.self) + " of " + std::to_string(report.peers);
            for (const HostSummary& host : report.hosts) {
                table += (host.index == 1 ? ": " : ", ") + host.host;
            }
            table += ")";
        }
        table += "\n";
    } else {
        table += "\nAcross hosts\n";
    }
    AddRows(&table, report.shared);
    table += "\n" + VerdictLine(report) + "\n";
    return table;
}

std::string ReportJson(const DoctorReport& report) {
    Json json;
    json["program"] = "nptest-doctor";
    json["version"] = NPTEST_VERSION;
    json["directory"] = report.directory;
    json["host"] = report.host;
    json["peers"] = report.peers;
    json["place"] = report.self;
    json["checks"] = ChecksJson(report.local);
    json["across_hosts"] = ChecksJson(report.shared);
    Json hosts = Json::array();
    for (const HostSummary& host : report.hosts) {
        Json entry;
        entry["place"] = host.index;
        entry["host"] = host.host;
        entry["pid"] = host.pid;
        entry["checks"] = ChecksJson(host.checks);
        hosts.push_back(entry);
    }
    json["hosts"] = hosts;
    Verdict verdict = JudgeReport(report);
    json["verdict"] = VerdictWord(verdict);
    json["summary"] = VerdictLine(report);
    json["exit_status"] = VerdictStatus(verdict);
    return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}
