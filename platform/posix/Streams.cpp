// The one loop that writes a whole buffer to a descriptor, for the standard
// streams of both backends, and the standard streams made sure of.
#include "platform/posix/Streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

void WriteAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t written = write(fd, text, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

// A descriptor 0, 1 or 2 that the program was started without would be the
// next file opened: the sync file would take in the events or the fatal
// report, or be read as commands. Each one missing is opened on /dev/null,
// lowest first, so that each open lands on the descriptor it stands for.
void OpenStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) close(opened);
        if (opened != fd) _exit(127);  // nothing could stand in for it
    }
}
