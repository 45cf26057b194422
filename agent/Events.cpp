// The agent's events as JSON lines, written with nlohmann::json so that
// quoting and numbers are always valid JSON. Keys keep the order they are
// set in ("event" first), which makes the lines easy to read by eye too.
#include "agent/Events.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

EventSink eventSink = nullptr;

namespace {

std::string originHost;     // "host" of every event
int16_t originStation = 0;  // "station" of every event; 0 none yet

using Json = nlohmann::ordered_json;

// A figure with the two decimals the screen shows, rounded as the screen's
// formatting rounds it, so that an event and a screen never differ in the
// last digit (563.165 is 563.16 on both when its nearest double lies below).
double Hundredths(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.2f", value);
    return strtod(text, nullptr);
}

std::string Letter(char c) { return std::string(1, c); }

void Emit(const Json& event) {
    if (eventSink == nullptr) return;
    // A record damaged into bytes that are not UTF-8 must still give a line.
    eventSink(event.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

Json Event(const char* name) {
    Json event;
    event["event"] = name;
    event["host"] = originHost;
    if (originStation > 0) event["station"] = originStation;
    return event;
}

// An event named `name` with the four shared parameters of `record`.
Json ParameterEvent(const char* name, const SyncRecord& record) {
    Json event = Event(name);
    event["rw"] = Letter(record.readWrite);
    event["mode"] = Letter(record.overlaySequential);
    event["size"] = record.recordSize;
    event["iterations"] = record.iterations;
    return event;
}

}  // namespace

void SetEventOrigin(const std::string& host, int16_t station) {
    originHost = host;
    originStation = station;
}

void EmitJoined(int16_t station, int16_t stations) {
    Json event = Event("joined");
    event["station"] = station;
    event["stations"] = stations;
    Emit(event);
}

void EmitParameters(const SyncRecord& record) {
    Json event = ParameterEvent("parameters", record);
    event["stations"] = record.station;
    Emit(event);
}

void EmitRunStart(const SyncRecord& record) {
    Json event = ParameterEvent("run", record);
    event["countdown"] = record.startTest;
    Emit(event);
}

void EmitLiveFigure(int32_t transfers, int64_t bytes, int32_t seconds, double kbPerSec) {
    Json event = Event("live");
    event["transfers"] = transfers;
    event["bytes"] = bytes;
    event["seconds"] = seconds;
    event["kb_per_sec"] = Hundredths(kbPerSec);
    Emit(event);
}

void EmitFinalFigure(const FinalFigure& figure) {
    Json event = Event("final");
    event["rw"] = Letter(figure.readWrite);
    // The name this field had before it took the one of the parameters and
    // run events; kept for scripts written against it, for one version.
    event["type"] = Letter(figure.readWrite);
    event["mode"] = Letter(figure.overlaySequential);
    event["size"] = figure.recordSize;
    event["transfers"] = figure.transfers;
    event["bytes"] = figure.bytes;
    event["seconds"] = std::round(figure.seconds * 1e6) / 1e6;
    event["kb_per_sec"] = Hundredths(figure.kbPerSec);
    event["published"] = figure.published;
    event["direct"] = figure.direct;
    event["gathered"] = figure.gathered;
    event["completed"] = figure.completed;
    Emit(event);
}

void EmitAggregate(double aggregate, double average, int16_t stations, int32_t reported, int32_t of,
                   const std::vector<StationSpeed>& speeds) {
    Json event = Event("aggregate");
    event["aggregate"] = Hundredths(aggregate);
    event["average"] = Hundredths(average);
    event["stations"] = stations;
    event["reported"] = reported;
    event["of"] = of;
    Json list = Json::array();
    for (const StationSpeed& entry : speeds) {
        Json item;
        item["station"] = entry.station;
        item["kb_per_sec"] = entry.speed / 100.0;
        list.push_back(item);
    }
    event["speeds"] = list;
    Emit(event);
}

void EmitLeft(int16_t station, const char* reason) {
    Json event = Event("left");
    event["station"] = station;
    event["reason"] = reason;
    Emit(event);
}
