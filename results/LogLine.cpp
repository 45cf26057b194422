// The results line as JSON, written with nlohmann::json (keys in the order
// set, so a line reads well by eye) and read back with every field checked:
// the log lies in the shared directory, and any user of the share can put
// any bytes in it.
#include "results/LogLine.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/Clock.h"

namespace {

using Json = nlohmann::ordered_json;

// Two decimals, as the screen rounds them.
double Hundredths(double value) {
    // Printing and parsing back gives the double nearest the two-decimal figure, so the JSON shows
    // 1234.57 for 1234.5678 and no long tail of digits.
    char text[64];
    snprintf(text, sizeof text, "%.2f", value);
    return strtod(text, nullptr);
}

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    // The year is counted from March, so a leap day falls at its end and January and February
    // belong to the year before. For 1970-01-01: year 1969, era 4, yoe 369, doy 306, doe 135080,
    // and 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so a negative year is shifted first to round down:
    // 0000-01-01, which the parser's pattern admits, becomes year -1 and era -1, with yoe 399.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yoe = year - era * 400;
    int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The checks of one field: present, of its kind, within its range.
struct Reader {
    const Json& object;
    std::string* why;

    // Returns a pointer into `object`, valid as long as that lives, or null with `why` set. `kind`
    // is one of Json's own type tests, run before the callers' typed get, which would throw on a
    // string where a number is wanted.
    const Json* Field(const char* name, bool (Json::*kind)() const, const char* kindName) {
        auto found = object.find(name);
        if (found == object.end()) {
            *why = std::string("no \"") + name + "\"";
            return nullptr;
        }
        if (!((*found).*kind)()) {
            *why = std::string("\"") + name + "\" is not " + kindName;
            return nullptr;
        }
        return &*found;
    }
    // A figure such as 5.0 is refused, as the parser stores it as a float. `*value` is written
    // before the range check, so after a false it may hold a number not to be used.
    bool Integer(const char* name, int64_t low, int64_t high, int64_t* value) {
        const Json* field = Field(name, &Json::is_number_integer, "an integer");
        if (field == nullptr) return false;
        // An unsigned integer past int64's range reads as negative here and
        // is then refused by the range.
        *value = field->is_number_unsigned() && field->get<uint64_t>() > INT64_MAX ? -1 : field->get<int64_t>();
        if (*value < low || *value > high) {
            *why = std::string("\"") + name + "\" out of range";
            return false;
        }
        return true;
    }
    bool Integer32(const char* name, int64_t low, int64_t high, int32_t* value) {
        int64_t wide = 0;
        // The cast below loses nothing only while `low` and `high` lie within int32's range, as
        // the callers' limits up to 65535 do.
        if (!Integer(name, low, high, &wide)) return false;
        *value = static_cast<int32_t>(wide);
        return true;
    }
    bool Number(const char* name, double* value) {
        const Json* field = Field(name, &Json::is_number, "a number");
        if (field == nullptr) return false;
        *value = field->get<double>();
        if (!std::isfinite(*value) || *value < 0 || *value > 1e12) {
            *why = std::string("\"") + name + "\" out of range";
            return false;
        }
        return true;
    }
    bool Text(const char* name, size_t longest, std::string* value) {
        const Json* field = Field(name, &Json::is_string, "a string");
        if (field == nullptr) return false;
        *value = field->get<std::string>();
        if (value->size() > longest) {
            *why = std::string("\"") + name + "\" too long";
            return false;
        }
        return true;
    }
    bool Flag(const char* name, bool* value) {
        const Json* field = Field(name, &Json::is_boolean, "true or false");
        if (field == nullptr) return false;
        *value = field->get<bool>();
        return true;
    }
    bool Letter(const char* name, const char* choices, char* value) {
        std::string text;
        if (!Text(name, 1, &text)) return false;
        if (text.size() != 1 || text[0] == 0 || std::string(choices).find(text[0]) == std::string::npos) {
            *why = std::string("\"") + name + "\" is not one of " + choices;
            return false;
        }
        *value = text[0];
        return true;
    }
};

constexpr int64_t kLongest = INT64_MAX / 4;  // no real count comes near
constexpr int64_t kMicrosecondsTo9999 = int64_t{253402300799} * 1000000;

}  // namespace

std::string IsoSecond(int64_t utcSecond) {
    DATETIME fields{};
    UtcDateTime(utcSecond, &fields);
    char text[48];
    snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", fields.year, fields.month, fields.day, fields.hours,
             fields.minutes, fields.seconds);
    return text;
}

bool ParseIsoSecond(const std::string& text, int64_t* utcSecond) {
    // YYYY-MM-DDTHH:MM:SSZ, digits where the pattern has 9.
    static const char pattern[] = "9999-99-99T99:99:99Z";
    if (text.size() != sizeof pattern - 1) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        // Where the pattern has a 9 a digit is wanted; elsewhere the very character, so a space
        // for the T or a missing Z fails. After this loop the atoll calls below meet digits only.
        if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
    }
    auto number = [&](size_t at, size_t length) { return std::atoll(text.substr(at, length).c_str()); };
    int64_t year = number(0, 4), month = number(5, 2), day = number(8, 2);
    int64_t hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return false;
    int64_t days = DaysFromCivil(year, month, day);
    DATETIME back{};
    // Day 31 of April counts on to 1 May, so the date read back differs from the one given. In the
    // same way 29 February passes only in leap years.
    UtcDateTime(days * 86400, &back);
    if (back.day != day || back.month != month) return false;  // 31 April and the like
    *utcSecond = days * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

// The names and punctuation take 32 characters, leaving 16 for the two numbers with any minus
// sign. Offset -1234 with uncertainty 10500 gives 42 characters and 6 spaces. The fixed width lets
// StampClock overwrite the field without moving the rest of the line, and the spaces are plain
// JSON whitespace.
std::string EncodeClockField(int64_t offsetUs, int64_t uncertaintyUs) {
    Json clock;
    clock["offset_us"] = offsetUs;
    clock["uncertainty_us"] = uncertaintyUs;
    std::string text = clock.dump();
    if (text.size() > kClockFieldWidth) return "";
    return text + std::string(kClockFieldWidth - text.size(), ' ');
}

std::string EncodeLogLine(const LogLine& line) {
    Json object;
    object["start"] = line.start;
    object["rw"] = std::string(1, line.readWrite);
    object["mode"] = std::string(1, line.overlaySequential);
    object["size"] = line.recordSize;
    object["iterations"] = line.iterations;
    object["host"] = line.host;
    object["station"] = line.station;
    object["stations"] = line.stations;
    object["transfers"] = line.transfers;
    object["bytes"] = line.bytes;
    object["elapsed_us"] = line.elapsedUs;
    object["kb_per_sec"] = Hundredths(line.kbPerSec);
    object["completed"] = line.completed;
    object["direct"] = line.direct;
    object["fs"] = line.fileSystem;
    object["mount_options"] = line.mountOptions;
    object["program"] = line.program;
    object["version"] = line.version;
    if (line.hasLatency) {
        Json latency;
        latency["min"] = line.latencyMin;
        latency["p50"] = line.latencyP50;
        latency["p99"] = line.latencyP99;
        latency["max"] = line.latencyMax;
        object["latency_us"] = latency;
    } else {
        // Written as null, not left out: DecodeLogLine refuses a line without the key.
        object["latency_us"] = nullptr;
    }
    Json seconds = Json::array();
    for (double figure : line.perSecond) seconds.push_back(Hundredths(figure));
    object["per_second"] = seconds;
    object["per_second_cut"] = line.perSecondCut;
    object["wall_start_us"] = line.wallStartUs;
    object["wall_end_us"] = line.wallEndUs;
    // Text from a damaged host name or mount table must still give a line.
    std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
    // An indent of -1 and the escaping of control characters keep the object on one line, so the
    // only newline is the one added at the end.
    text.pop_back();  // the closing brace: the clock field comes last
    std::string clock = line.hasClock ? EncodeClockField(line.clockOffsetUs, line.clockUncertaintyUs) : "";
    if (clock.empty()) clock = "null" + std::string(kClockFieldWidth - 4, ' ');
    // AppendLogLine finds the field by counting back from the end, 2 characters for the brace and
    // newline and then kClockFieldWidth, so nothing may follow the clock.
    return text + ",\"clock\":" + clock + "}\n";
}

bool DecodeLogLine(const std::string& text, LogLine* line, std::string* why) {
    Json object = Json::parse(text, nullptr, false);
    if (object.is_discarded()) {
        *why = "not JSON";
        return false;
    }
    if (!object.is_object()) {
        *why = "not a JSON object";
        return false;
    }
    // Filled apart from `*line`, which is assigned only once every check has passed; a refused
    // line leaves it as it was.
    LogLine out;
    Reader read{object, why};
    int64_t second = 0;
    if (!read.Text("start", 20, &out.start)) return false;
    if (!ParseIsoSecond(out.start, &second)) {
        *why = "\"start\" is not a UTC second";
        return false;
    }
    // The chain stops at the first bad field, whose reader has set `why`. wall_start_us must be
    // read before wall_end_us, as it is the lower limit of that one; keys not asked for are
    // ignored.
    if (!read.Letter("rw", "RW", &out.readWrite) || !read.Letter("mode", "OS", &out.overlaySequential) ||
        !read.Integer32("size", 1, 4096, &out.recordSize) || !read.Integer32("iterations", 1, 65535, &out.iterations) ||
        !read.Text("host", 255, &out.host) || !read.Integer32("station", 1, 65535, &out.station) ||
        !read.Integer32("stations", 1, 65535, &out.stations) || !read.Integer("transfers", 0, kLongest, &out.transfers) ||
        !read.Integer("bytes", 0, kLongest, &out.bytes) || !read.Integer("elapsed_us", 0, kLongest, &out.elapsedUs) ||
        !read.Number("kb_per_sec", &out.kbPerSec) || !read.Flag("completed", &out.completed) ||
        !read.Flag("direct", &out.direct) || !read.Text("fs", 255, &out.fileSystem) ||
        !read.Text("mount_options", 4096, &out.mountOptions) || !read.Text("program", 64, &out.program) ||
        !read.Text("version", 64, &out.version) || !read.Flag("per_second_cut", &out.perSecondCut) ||
        !read.Integer("wall_start_us", 0, kMicrosecondsTo9999, &out.wallStartUs) ||
        !read.Integer("wall_end_us", out.wallStartUs, kMicrosecondsTo9999, &out.wallEndUs)) {
        return false;
    }
    auto latency = object.find("latency_us");
    if (latency == object.end()) {
        *why = "no \"latency_us\"";
        return false;
    }
    if (!latency->is_null()) {
        if (!latency->is_object()) {
            *why = "\"latency_us\" is not an object";
            return false;
        }
        Reader inner{*latency, why};
        // Each figure is the lower limit of the next, so min 120 with p50 90 is out of range. The
        // order of the calls matters.
        if (!inner.Integer("min", 0, kLongest, &out.latencyMin) || !inner.Integer("p50", out.latencyMin, kLongest, &out.latencyP50) ||
            !inner.Integer("p99", out.latencyP50, kLongest, &out.latencyP99) ||
            !inner.Integer("max", out.latencyP99, kLongest, &out.latencyMax)) {
            *why = "latency: " + *why;
            return false;
        }
        out.hasLatency = true;
    }
    const Json* seconds = read.Field("per_second", &Json::is_array, "an array");
    if (seconds == nullptr) return false;
    if (seconds->size() > kMaxSecondsKept) {
        *why = "\"per_second\" too long";
        return false;
    }
    for (const Json& figure : *seconds) {
        // The kind is tested first because get<double> throws on a string or null.
        if (!figure.is_number() || !std::isfinite(figure.get<double>()) || figure.get<double>() < 0) {
            *why = "\"per_second\" holds what is not a speed";
            return false;
        }
        out.perSecond.push_back(figure.get<double>());
    }
    auto clock = object.find("clock");
    if (clock == object.end()) {
        *why = "no \"clock\"";
        return false;
    }
    // Null means the offset was not measured: hasClock stays false, and Summarize takes the
    // station's times as they stand.
    if (!clock->is_null()) {
        if (!clock->is_object()) {
            *why = "\"clock\" is not an object";
            return false;
        }
        Reader inner{*clock, why};
        // The offset may be negative, for a station clock ahead of the server's; the uncertainty
        // may not.
        if (!inner.Integer("offset_us", -kLongest, kLongest, &out.clockOffsetUs) ||
            !inner.Integer("uncertainty_us", 0, kLongest, &out.clockUncertaintyUs)) {
            *why = "clock: " + *why;
            return false;
        }
        out.hasClock = true;
    }
    *line = std::move(out);
    return true;
}
