// Writing whole buffers to a descriptor. Internal to the platform layer.
#pragma once
#include <cstddef>

// Writes all of `text`, going on after interruptions; stops at an error.
void WriteAll(int fd, const char* text, size_t length);
// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null. First
// thing at start-up, before any other open.
void OpenStandardStreams();
