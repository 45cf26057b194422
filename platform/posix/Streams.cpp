// The one loop that writes a whole buffer to a descriptor, for the standard
// streams of both backends.
#include "platform/posix/Streams.h"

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
