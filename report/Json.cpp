// The JSON form of the report, written with nlohmann::json.
#include "report/Json.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// `scale` is a power of ten that sets the decimals kept: with 100, 12.3456 becomes 1234.56, then
// 1235, then 12.35.
double Rounded(double value, double scale) { return std::round(value * scale) / scale; }

}  // namespace

// Keys come out in the order they are assigned here, because ordered_json keeps insertion order.
// Each run needs at least one line, since the first supplies the run's parameters.
std::string ReportJson(const std::vector<GroupRun>& runs, const std::vector<std::string>& skipped) {
    Json document;
    Json list = Json::array();
    for (const GroupRun& run : runs) {
        const LogLine& first = run.lines.front();
        Json item;
        item["start"] = first.start;
        // A bare char would be stored as a number, so it is made a string of one character first.
        item["rw"] = std::string(1, first.readWrite);
        item["mode"] = std::string(1, first.overlaySequential);
        item["size"] = first.recordSize;
        item["iterations"] = first.iterations;
        item["fs"] = first.fileSystem;
        item["stations"] = run.stations;
        item["reported"] = run.lines.size();
        item["aggregate"] = Rounded(run.aggregate, 100);
        // Microseconds become milliseconds with three decimals, so none are lost: 12345 gives
        // 12.345.
        item["skew_ms"] = Rounded(run.skewUs / 1000.0, 1000);
        item["overlap"] = Rounded(run.overlap, 10000);
        // Judged on the unrounded overlap by the same limit as TogetherWarning, so a share just
        // below the limit can be shown rounded up to it and still give false.
        item["together"] = run.overlap >= kTogetherShare;
        item["clocks_measured"] = run.clocksMeasured;
        item["clock_uncertainty_ms"] = Rounded(run.clockUncertaintyUs / 1000.0, 1000);
        if (run.previous >= 0) {
            item["previous"] = runs[static_cast<size_t>(run.previous)].lines.front().start;
            item["change_percent"] = Rounded(run.changePercent, 100);
        } else {
            // The keys stay present with null, so a script can tell "no earlier run" from a change
            // of 0.
            item["previous"] = nullptr;
            item["change_percent"] = nullptr;
        }
        Json stations = Json::array();
        for (size_t i = 0; i < run.lines.size(); ++i) {
            const LogLine& line = run.lines[i];
            Json station;
            station["host"] = line.host;
            station["station"] = line.station;
            station["kb_per_sec"] = line.kbPerSec;
            // Set for a lone station as well, unlike the table and the bars, which mark the
            // slowest only among several.
            station["slowest"] = i == run.slowest;
            station["direct"] = line.direct;
            station["completed"] = line.completed;
            if (line.hasLatency) {
                station["latency_us"] = {{"min", line.latencyMin}, {"p50", line.latencyP50}, {"p99", line.latencyP99}, {"max", line.latencyMax}};
            } else {
                station["latency_us"] = nullptr;
            }
            station["per_second"] = line.perSecond;
            station["program"] = line.program;
            station["version"] = line.version;
            station["mount_options"] = line.mountOptions;
            stations.push_back(station);
        }
        item["lines"] = stations;
        list.push_back(item);
    }
    document["runs"] = list;
    document["skipped"] = skipped;
    // Indented by two blanks. With the replace handler, bytes that are not valid UTF-8 come out as
    // U+FFFD; the default handler would throw on them.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}
