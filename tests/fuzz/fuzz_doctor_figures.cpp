// What one doctor reads of another host's figures file, judged as a group.
//
// Input: up to three files, separated by a 0xFF byte: the figures of the
// hosts of one group. Each either parses whole or is refused; whatever the
// bytes, the group's checks come out as eight rows, the report is valid JSON,
// and figures that parsed survive being written and read again.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "doctor/Report.h"
#include "doctor/Shared.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> files(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && files.size() < 3) {
            files.emplace_back();
        } else {
            files.back() += static_cast<char>(data[i]);
        }
    }
    std::vector<PeerFigures> all;
    for (const std::string& file : files) {
        PeerFigures figures;
        if (!ParsePeerFigures(file, &figures)) {
            figures = PeerFigures{};
            figures.problem = "its figures never came";
        } else {
            PeerFigures again;
            FUZZ_CHECK(ParsePeerFigures(FormatPeerFigures(figures), &again));
            FUZZ_CHECK(again.host == figures.host && again.finalCount == figures.finalCount &&
                       again.lockedStale == figures.lockedStale && again.joins == figures.joins &&
                       again.joinsCounted == figures.joinsCounted && again.checks.size() == figures.checks.size() &&
                       again.clockMeasured == figures.clockMeasured && again.clockOffsetUs == figures.clockOffsetUs &&
                       again.problem == figures.problem);
            for (char c : figures.host + figures.problem) FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
        }
        all.push_back(figures);
    }
    DoctorReport report;
    report.peers = static_cast<int>(all.size());
    report.self = 1;
    report.shared = JudgePeers(all, ShareKind::kGluster);
    FUZZ_CHECK(report.shared.size() == 8);
    for (size_t i = 0; i < all.size(); ++i) {
        report.hosts.push_back(HostSummary{static_cast<int>(i + 1), all[i].host, all[i].pid, all[i].checks});
    }
    FUZZ_CHECK(!ReportTable(report).empty());
    nlohmann::json json = nlohmann::json::parse(ReportJson(report), nullptr, false);
    FUZZ_CHECK(!json.is_discarded());
    FUZZ_CHECK(json["exit_status"] == VerdictStatus(JudgeReport(report)));
    return 0;
}
