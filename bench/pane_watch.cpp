// pane_watch: timestamps texts as they reach a terminal, for the group
// benchmark. tmux's pipe-pane feeds it a pane's output; every time one of
// the watched texts appears in that stream it appends one line
//
//   <wall clock, seconds with microseconds> <label> <name>
//
// to the log. The output of a station is what its operator sees, and the
// moment tmux passes it on is the moment it shows, so this observes every
// station's screen at the cost of one idle process per pane instead of
// capturing every screen over and over.
//
//   pane_watch LOG LABEL NAME=TEXT...
//
// Lines are written with one append each, so many watchers can share a log.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Watched {
    std::string name;
    std::string text;
};

void Note(int log, const char* label, const std::string& name) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    char line[256];
    int length = snprintf(line, sizeof line, "%lld.%06ld %s %s\n", static_cast<long long>(now.tv_sec),
                          now.tv_nsec / 1000, label, name.c_str());
    if (length > 0 && length < static_cast<int>(sizeof line)) {
        if (write(log, line, static_cast<size_t>(length)) < 0) perror("pane_watch: log");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: pane_watch LOG LABEL NAME=TEXT...\n");
        return 2;
    }
    int log = open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log < 0) {
        perror(argv[1]);
        return 1;
    }
    const char* label = argv[2];
    std::vector<Watched> watched;
    size_t longest = 0;
    for (int i = 3; i < argc; ++i) {
        const char* equals = strchr(argv[i], '=');
        if (equals == nullptr || equals[1] == '\0') {
            fprintf(stderr, "pane_watch: '%s' is not NAME=TEXT\n", argv[i]);
            return 2;
        }
        watched.push_back({std::string(argv[i], static_cast<size_t>(equals - argv[i])), std::string(equals + 1)});
        longest = std::max(longest, watched.back().text.size());
    }

    // The last bytes of the previous read are kept so that a text split
    // between two reads is still found; a hit counts only if it ends in the
    // new bytes, so none is found twice.
    std::string window;
    char chunk[4096];
    for (;;) {
        ssize_t got = read(0, chunk, sizeof chunk);
        if (got < 0) continue;
        if (got == 0) break;
        size_t kept = window.size();
        window.append(chunk, static_cast<size_t>(got));
        for (const Watched& w : watched) {
            for (size_t at = window.find(w.text); at != std::string::npos; at = window.find(w.text, at + 1)) {
                if (at + w.text.size() > kept) Note(log, label, w.name);
            }
        }
        if (window.size() >= longest) window.erase(0, window.size() - (longest - 1));
    }
    return 0;
}
