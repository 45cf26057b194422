// The page and its plots. Every text from the log reaches gnuplot only as
// a label of letters, digits and a few marks, never as a command, and the
// page only HTML-escaped.
#include "report/Html.h"

#include <algorithm>
#include <cstdio>

#include "platform/Command.h"
#include "report/Text.h"

namespace {

// Each plot is drawn by one gnuplot run that writes its SVG to standard
// output.
const char kTerminal[] =
    "set terminal svg size 720,300 dynamic noenhanced font 'sans,10' background rgb 'white'\n"
    "set output\n"
    "set key off\n"
    "set grid ytics lc rgb '#dddddd'\n"
    "set border 3\n"
    "set tics nomirror\n"
    "set ylabel 'KB/s'\n"
    "set yrange [0:*]\n";

// Makes text fit to stand inside a quoted gnuplot string: quotes, backslashes and line breaks
// become '_', so the text can end neither its string nor its line of a data block. It works byte
// by byte, so a UTF-8 character of two bytes becomes two underscores, and it stops at 32 bytes.
std::string Label(const std::string& text) {
    std::string label;
    for (char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                     c == '_' || c == ':' || c == '/' || c == ' ';
        label += plain ? c : '_';
        if (label.size() == 32) break;
    }
    return label;
}

// Two decimals, the form in which speeds enter the gnuplot data blocks; text beyond 63 characters
// is cut.
std::string Number(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Each character is replaced in one pass, so the '&' of an entity just written is not escaped
// again. The callers put the result between tags, not inside attributes.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The host is cut to 32 characters before the number is added, so a long host name cannot push the
// station number off the label. '#' is added after Label, which would have turned it into '_'.
std::string StationLabel(const LogLine& line) { return Label(line.host) + " #" + std::to_string(line.station); }

// Runs one script and keeps what gnuplot printed from "<svg" on, which drops an XML declaration
// that has no place inside an HTML page. A zero status without any "<svg" in the output counts as
// a failure too. `svg` is left as it was on failure.
bool Draw(const std::string& script, std::string* svg, std::string* error) {
    std::string output;
    int status = RunProgram("gnuplot", {}, script, &output);
    size_t begin = output.find("<svg");
    // Status 127 is the shell's convention for a command that was not found, hence the separate
    // message for it.
    if (status != 0 || begin == std::string::npos) {
        *error = status == 127 ? "gnuplot is not installed (Debian package gnuplot-nox)"
                               : "gnuplot failed (status " + std::to_string(status) + ")";
        return false;
    }
    *svg = output.substr(begin);
    return true;
}

// One bar per station, at x = 0, 1, 2 and so on in the order of the run's lines. The data travels
// inside the script as a here-document named $bars, so no temporary file is needed.
std::string BarsScript(const GroupRun& run) {
    std::string script = kTerminal;
    script += "set style fill solid 0.85 noborder\nset boxwidth 0.6\nset xtics rotate by -30 scale 0\n";
    // gnuplot works out the upper limit itself: three stations give "3-0.4", which is 2.6. With
    // bars 0.6 wide, the last one at x = 2 ends at 2.3 and keeps a margin like the first.
    script += "set xrange [-0.6:" + std::to_string(run.lines.size()) + "-0.4]\n";
    script += "$bars << EOD\n";
    for (size_t i = 0; i < run.lines.size(); ++i) {
        // The columns are position, quoted label, speed and a mark of 1 for the slowest station. A
        // lone station gets 0, as it has nothing to be slower than.
        script += std::to_string(i) + " \"" + StationLabel(run.lines[i]) + "\" " + Number(run.lines[i].kbPerSec) + " " +
                  (i == run.slowest && run.lines.size() > 1 ? "1" : "0") + "\n";
    }
    // Column 4 picks the color, red for a mark above 0 and blue otherwise; "lc rgb variable" reads
    // it from the third value of the using list.
    script += "EOD\nplot $bars using 1:3:($4 > 0 ? 0xc0392b : 0x2e86c1):xtic(2) with boxes lc rgb variable\n";
    return script;
}

// ReportHtml asks this before SecondsScript, whose plot command would have no curve at all if
// every station's list were empty.
bool HasSeconds(const GroupRun& run) {
    for (const LogLine& line : run.lines) {
        if (!line.perSecond.empty()) return true;
    }
    return false;
}

// One curve per station that has figures by the second. The data blocks gather in `script` and the
// curves in `plot`, joined at the end because gnuplot must have read a block before the plot
// command names it.
std::string SecondsScript(const GroupRun& run) {
    std::string script = kTerminal;
    size_t seconds = 0;
    for (const LogLine& line : run.lines) seconds = std::max(seconds, line.perSecond.size());
    // The range ends half a second past the longest list: 12 seconds give "12" + ".5", so
    // [0.5:12.5].
    script += "set xlabel 'second of the run'\nset xrange [0.5:" + std::to_string(seconds) + ".5]\n";
    if (seconds <= 30) script += "set xtics 1\n";
    // This overrides the "set key off" of kTerminal for up to 12 stations; beyond that the curves
    // are drawn without a legend.
    if (run.lines.size() <= 12) script += "set key outside right top vertical\n";
    std::string plot = "plot ";
    for (size_t i = 0; i < run.lines.size(); ++i) {
        const LogLine& line = run.lines[i];
        if (line.perSecond.empty()) continue;
        // Named by the station's index in the run, so skipped stations leave gaps ($s0, $s2),
        // which does no harm as the plot command uses the same names.
        std::string block = "$s" + std::to_string(i);
        script += block + " << EOD\n";
        for (size_t second = 0; second < line.perSecond.size(); ++second) {
            script += std::to_string(second + 1) + " " + Number(line.perSecond[second]) + "\n";
        }
        script += "EOD\n";
        // "plot " is five characters long, so a longer string already holds a curve and needs a
        // comma before the next.
        if (plot.size() > 5) plot += ", ";
        plot += block + " using 1:2 with linespoints pt 7 ps 0.5 title '" + StationLabel(line) + "'";
    }
    return script + plot + "\n";
}

std::string HistoryScript(const std::vector<GroupRun>& runs, size_t index) {
    // The run and those before it with the same key, oldest first, at most 50.
    std::vector<size_t> chain;
    // `previous` is an index into `runs`, negative where there is no earlier run, which ends the
    // walk. The walk goes back in time, and inserting at the front turns the order round.
    for (int at = static_cast<int>(index); at >= 0 && chain.size() < 50; at = runs[static_cast<size_t>(at)].previous) {
        chain.insert(chain.begin(), static_cast<size_t>(at));
    }
    std::string script = kTerminal;
    // Thins the labels: up to 7 runs give a step of 1 and a label each; 20 runs give 20 / 8 + 1 =
    // 3, so points 0, 3, 6 up to 18 are labelled, and 19 as the last.
    size_t step = chain.size() / 8 + 1;
    script += "set xtics rotate by -30 scale 0\nset xrange [-0.5:" + std::to_string(chain.size()) + "-0.5]\n";
    script += "$history << EOD\n";
    for (size_t i = 0; i < chain.size(); ++i) {
        const std::string& start = runs[chain[i]].lines.front().start;
        // Month, day and time of day: "2024-05-06T07:08:09Z" gives "05-06 07:08:09". Points
        // between the steps get an empty label but keep their place in the data.
        std::string label = i % step == 0 || i + 1 == chain.size() ? start.substr(5, 5) + " " + start.substr(11, 8) : "";
        script += std::to_string(i) + " \"" + Label(label) + "\" " + Number(runs[chain[i]].aggregate) + "\n";
    }
    script += "EOD\nplot $history using 1:3:xtic(2) with linespoints lw 2 pt 7 lc rgb '#2e86c1'\n";
    return script;
}

// The caption is escaped, but the SVG goes in as it is, since it must stay markup.
std::string Figure(const std::string& caption, const std::string& svg) {
    return "<figure><figcaption>" + Escaped(caption) + "</figcaption>\n" + svg + "</figure>\n";
}

// Once the page is laid out, the number of plots that show (an SVG with a
// size on the page) goes into the body's data-plots-shown, and the title.
const char kCheckScript[] =
    "<script>\n"
    "window.addEventListener('load', function () {\n"
    "  var plots = document.querySelectorAll('figure svg'), shown = 0;\n"
    "  for (var i = 0; i < plots.length; ++i) {\n"
    "    var box = plots[i].getBoundingClientRect();\n"
    "    if (box.width > 0 && box.height > 0 && plots[i].querySelector('path, rect')) ++shown;\n"
    "  }\n"
    "  document.body.setAttribute('data-plots-shown', shown + ' of ' + plots.length);\n"
    "});\n"
    "</script>\n";

const char kStyle[] =
    "<style>\n"
    "body { font-family: sans-serif; margin: 2em; max-width: 60em; color: #222; }\n"
    "pre { background: #f6f6f6; padding: 0.8em; overflow-x: auto; }\n"
    "figure { margin: 1em 0; }\n"
    "figcaption { font-weight: bold; margin-bottom: 0.3em; }\n"
    "figure svg { width: 100%; height: auto; max-width: 720px; }\n"
    ".warning { color: #a00; font-weight: bold; }\n"
    "</style>\n";

}  // namespace

// Builds the body run by run, then the head, and assigns `page` only at the end: the first plot
// that fails ends the work with Draw's message in `error` and `page` unchanged. Each run must have
// at least one line, because its first line supplies the parameters for the headings.
bool ReportHtml(const std::vector<GroupRun>& runs, const std::vector<std::string>& skipped, const std::string& title,
                std::string* page, std::string* error) {
    std::string body;
    size_t shownRuns = 0;
    // The index is tested before it is decremented, so the unsigned value is not used after
    // passing 0. With 12 runs and 10 shown it goes from 11 down to 2; with none the loop is
    // skipped.
    for (size_t index = runs.size(); index-- > 0 && shownRuns < kRunsOnPage; ++shownRuns) {
        const GroupRun& run = runs[index];
        const LogLine& first = run.lines.front();
        body += "<section>\n<h2>" + Escaped(ReadableStart(first.start) + ": " + RunTitle(first)) + "</h2>\n";
        std::string warning = TogetherWarning(run);
        // The warning starts with a lower-case "the ", whose four characters are replaced by "The
        // " to make a sentence of it. A change to the opening words in TogetherWarning must be
        // matched here.
        if (!warning.empty()) body += "<p class=\"warning\">" + Escaped("The " + warning.substr(4) + ".") + "</p>\n";
        body += "<pre>" + Escaped(RunBlock(runs, index)) + "</pre>\n";
        std::string svg;
        if (!Draw(BarsScript(run), &svg, error)) return false;
        body += Figure("KB/s by station (the slowest in red)", svg);
        if (HasSeconds(run)) {
            if (!Draw(SecondsScript(run), &svg, error)) return false;
            body += Figure("Each station's KB/s, second by second", svg);
        } else {
            body += "<p>The run lasted less than a whole second: no figures second by second.</p>\n";
        }
        // HistoryScript needs the whole list, not just this run, because earlier runs are found by
        // index. They may lie outside the runs the page shows.
        if (!Draw(HistoryScript(runs, index), &svg, error)) return false;
        body += Figure("Aggregate KB/s of the runs with these parameters on " + Printable(first.fileSystem, 40), svg);
        body += "</section>\n";
    }
    std::string head = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>nptest report: " +
                       Escaped(title) + "</title>\n" + kStyle + "</head>\n<body>\n";
    head += "<h1>nptest results: " + Escaped(title) + "</h1>\n";
    // Counts every run in the log, not only those shown; the clause about the latest ones is added
    // just when some were left off.
    head += "<p>" + std::to_string(runs.size()) + " group run" + (runs.size() == 1 ? "" : "s") + " in the log";
    if (runs.size() > kRunsOnPage) head += ", the latest " + std::to_string(kRunsOnPage) + " shown newest first";
    head += ".</p>\n";
    if (!skipped.empty()) {
        head += "<details><summary>" + std::to_string(skipped.size()) + " line" + (skipped.size() == 1 ? "" : "s") +
                " of the log left out</summary>\n<ul>\n";
        // Cut to 200 characters first and escaped after, so the cut cannot fall in the middle of
        // an entity.
        for (const std::string& message : skipped) head += "<li>" + Escaped(Printable(message, 200)) + "</li>\n";
        head += "</ul></details>\n";
    }
    *page = head + body + kCheckScript + "</body>\n</html>\n";
    return true;
}
