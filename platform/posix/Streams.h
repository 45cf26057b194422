// Writing whole buffers to a descriptor. Internal to the platform layer.
#pragma once
#include <cstddef>

// Writes all of `text`, going on after interruptions; stops at an error.
void WriteAll(int fd, const char* text, size_t length);
