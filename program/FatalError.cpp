// The fatal exit. It touches no shared state: a station that ends here stays
// counted in the group, and the system drops its locks as its files close.
#include "program/FatalError.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "console/Console.h"
#include "platform/Files.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "platform/Video.h"

namespace {

// Slots 0 to 36 are indexed by the error number itself, so an entry can't be moved or dropped
// without shifting the rest; slot 37 is the fallback ErrorText uses for numbers outside that
// range.
const char* const errorTexts[38] = {
    "Error 0", "", "No such file or directory", "", "", "", "", "Arg list too long",
    "Exec format error", "Bad file number", "", "", "Not enough core", "Permission denied",
    "", "", "", "File exists", "Cross-device link", "", "", "", "Invalid argument", "",
    "Too many open files", "", "", "", "No space left on device", "", "", "", "", "Math argument",
    "Result too large", "", "Resource deadlock would occur", "Unknown error",
};

void WriteText(const char* text) { StderrWrite(text, strlen(text)); }

}  // namespace

const char* ErrorText(int16_t number) {
    if (number < 0 || number > 36) return errorTexts[37];
    return errorTexts[number];
}

const char* LastErrorText() {
    // An empty refusal means there are no such words, and the text then comes from lastError.
    const char* refusal = FileRefusal();
    return refusal[0] != '\0' ? refusal : ErrorText(lastError);
}

// The screen is blanked and the cursor placed at the top left before anything is written, since
// the blanking would otherwise wipe the message.
void Error(const char* s, ...) {
    FillZone(0, 0, kScreenRows, kScreenCols, ' ', kAttrNormal);
    PositionCursor(0, 0);
    EnableCursor();
    // Room for 80 characters and the terminating zero; vsnprintf cuts a longer message. An empty
    // one also drops the ": ", leaving the error text alone on the line.
    char message[81];
    va_list values;
    va_start(values, s);
    vsnprintf(message, sizeof message, s, values);
    va_end(values);
    if (message[0] != '\0') {
        WriteText(message);
        WriteText(": ");
    }
    WriteText(LastErrorText());
    WriteText("\n");
    ExitProgram(-1);
}

void ExitProgram(int16_t exitcode) { ProcessExit(exitcode); }

int16_t LeavingStatus() {
    // Signal 15, for example, gives 128 + 15 = 143.
    int sig = PendingTermination();
    return static_cast<int16_t>(sig != 0 ? 128 + sig : 0);
}

void ExitOnTermination() { ExitProgram(LeavingStatus()); }
