#include "platform/win32/WinStreams.h"

void WriteAll(HANDLE handle, const char* text, size_t length) {
    while (length > 0) {
        DWORD written = 0;
        DWORD asked = length > 65536 ? 65536 : static_cast<DWORD>(length);
        if (!WriteFile(handle, text, asked, &written, nullptr) || written == 0) return;
        text += written;
        length -= written;
    }
}
