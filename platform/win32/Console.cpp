// Console backend: the cell grid drawn into a Windows console, keys read as
// console key events.
//
// A console cell is what the program's cell is: a character and a PC
// attribute byte, so the grid goes to the console as it is, character for
// character (code page 437 through Unicode) and attribute for attribute.
// The program draws into a screen buffer of its own, made active while it
// runs, so that the console shows again what it showed before at every way
// out: normal exit, the fatal exit (before its report is written, so that
// the report stays on the console given back), termination events and
// crashes. Only rows with changed cells are written, from their first
// changed cell to their last.
//
// While the console's window is smaller than the screen, a message stands
// in its place and every key typed is read and dropped.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Keyboard.h"
#include "platform/Process.h"
#include "platform/keys/KeySource.h"
#include "platform/screen/CellGrid.h"
#include "platform/screen/Cp437.h"
#include "platform/win32/KeyQueue.h"
#include "platform/win32/WinClock.h"
#include "platform/win32/WinSignals.h"
#include "platform/win32/WinStreams.h"

namespace {

const char kTooSmall[] =
    "nptest needs a console window of at least 80x25 (this one is %dx%d): please enlarge it. "
    "Keys typed meanwhile are ignored.";

bool active = false;    // the program's screen buffer is shown
bool tooSmall = false;  // the message stands instead of the screen; keys are dropped
HANDLE input = INVALID_HANDLE_VALUE;
HANDLE output = INVALID_HANDLE_VALUE;  // the console's screen buffer as found
HANDLE screen = INVALID_HANDLE_VALUE;  // the one the program draws into
DWORD inputModeBefore = 0;
CONSOLE_CURSOR_INFO cursorBefore{};
SMALL_RECT window{};                   // the visible part of `screen`

int WindowWidth() { return window.Right - window.Left + 1; }
int WindowHeight() { return window.Bottom - window.Top + 1; }

void MeasureWindow() {
    CONSOLE_SCREEN_BUFFER_INFO information{};
    if (GetConsoleScreenBufferInfo(screen, &information)) window = information.srWindow;
}

void ClearWindow() {
    DWORD written = 0;
    for (SHORT row = window.Top; row <= window.Bottom; ++row) {
        COORD at = {window.Left, row};
        FillConsoleOutputCharacterW(screen, L' ', static_cast<DWORD>(WindowWidth()), at, &written);
        FillConsoleOutputAttribute(screen, kAttrNormal, static_cast<DWORD>(WindowWidth()), at, &written);
    }
}

// Forgets what the console shows, so that the next draw sends every cell.
void ClearAll() {
    ClearWindow();
    GridMarkAllChanged();
}

// The too-small message, wrapped at blanks to the window's width.
void ShowTooSmall() {
    char text[sizeof kTooSmall + 16];
    snprintf(text, sizeof text, kTooSmall, WindowWidth(), WindowHeight());
    ClearWindow();
    const char* at = text;
    int width = WindowWidth();
    for (SHORT row = 0; row < WindowHeight() && *at != '\0'; ++row) {
        int length = static_cast<int>(strlen(at));
        if (length > width) {
            length = width;
            while (length > 0 && at[length] != ' ') --length;
            if (length == 0) length = width;  // a word wider than the window is cut
        }
        DWORD written = 0;
        COORD place = {window.Left, static_cast<SHORT>(window.Top + row)};
        WriteConsoleOutputCharacterA(screen, at, static_cast<DWORD>(length), place, &written);
        at += length;
        while (*at == ' ') ++at;
    }
    CONSOLE_CURSOR_INFO hidden = {25, FALSE};
    SetConsoleCursorInfo(screen, &hidden);
}

void DrawRow(int row) {
    CHAR_INFO cells[kScreenCols];
    int first = kScreenCols, last = -1;
    for (int column = 0; column < kScreenCols; ++column) {
        const Cell& cell = screenCells[row][column];
        cells[column].Char.UnicodeChar = static_cast<WCHAR>(Cp437ToUnicode(cell.character));
        cells[column].Attributes = cell.attribute;
        if (GridTakeChanged(row, column)) {
            if (first == kScreenCols) first = column;
            last = column;
        }
    }
    if (last < 0) return;
    COORD size = {kScreenCols, 1};
    COORD from = {static_cast<SHORT>(first), 0};
    SMALL_RECT to = {static_cast<SHORT>(window.Left + first), static_cast<SHORT>(window.Top + row),
                     static_cast<SHORT>(window.Left + last), static_cast<SHORT>(window.Top + row)};
    WriteConsoleOutputW(screen, cells, size, from, &to);
}

void Draw() {
    if (!active) return;
    MeasureWindow();
    if (WindowHeight() < kScreenRows || WindowWidth() < kScreenCols) {
        if (!tooSmall) {
            tooSmall = true;
            ShowTooSmall();
        }
        return;
    }
    if (tooSmall) {
        tooSmall = false;
        ClearAll();
    }
    for (int row = 0; row < kScreenRows; ++row) DrawRow(row);
    CONSOLE_CURSOR_INFO shape = {cursorBefore.dwSize != 0 ? cursorBefore.dwSize : 25,
                                 cursorShape.attr != kCursorHidden};
    SetConsoleCursorInfo(screen, &shape);
    COORD place = {static_cast<SHORT>(window.Left + cursorColumn), static_cast<SHORT>(window.Top + cursorRow)};
    SetConsoleCursorPosition(screen, place);
}

void RestoreConsole() {
    if (!active) return;
    active = false;
    SetConsoleMode(input, inputModeBefore);
    if (screen != output) {
        SetConsoleActiveScreenBuffer(output);
        CloseHandle(screen);
        screen = output;
    }
    SetConsoleCursorInfo(output, &cursorBefore);
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS*) {
    RestoreConsole();
    return EXCEPTION_CONTINUE_SEARCH;
}

// The scan codes of the keys without a character, by virtual key.
struct ExtendedKey {
    WORD virtualKey;
    uint8_t scan;
};
const ExtendedKey extendedKeys[] = {
    {VK_UP, kScanUp},       {VK_DOWN, kScanDown},     {VK_LEFT, kScanLeft},  {VK_RIGHT, kScanRight},
    {VK_HOME, kScanHome},   {VK_END, kScanEnd},       {VK_PRIOR, kScanPageUp}, {VK_NEXT, kScanPageDown},
    {VK_INSERT, kScanInsert}, {VK_DELETE, kScanDelete},
};

// The code page 437 code of a character typed, or -1 when it has none.
int Cp437Of(wchar_t character) {
    if (character < 128) return character;
    for (int code = 128; code < 256; ++code) {
        if (Cp437ToUnicode(static_cast<uint8_t>(code)) == static_cast<char32_t>(character)) return code;
    }
    return -1;
}

// One key press as the PC keyboard gives it. The scan codes come from the
// virtual key and the Alt state rather than from the event's own scan
// code, which a console fed by a terminal (Wine's) may leave 0.
void TakeKey(const KEY_EVENT_RECORD& key) {
    bool alt = (key.dwControlKeyState & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
    bool ctrl = (key.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
    WORD virtualKey = key.wVirtualKeyCode;
    if (virtualKey >= VK_F1 && virtualKey <= VK_F10) {
        int n = virtualKey - VK_F1 + 1;
        KeyQueuePut(kKeyExtended, alt ? ScanAltF(n) : ScanF(n));
        return;
    }
    for (const ExtendedKey& extended : extendedKeys) {
        if (extended.virtualKey == virtualKey) {
            KeyQueuePut(kKeyExtended, extended.scan);
            return;
        }
    }
    wchar_t character = key.uChar.UnicodeChar;
    // Wine's console gives Esc (and, from some terminals, the other keys
    // that type a control character) without its character.
    if (character == 0) {
        switch (virtualKey) {
        case VK_ESCAPE: character = kKeyEsc; break;
        case VK_RETURN: character = kKeyEnter; break;
        case VK_BACK: character = kKeyBackspace; break;
        default: break;
        }
    }
    if (character == 0 && ctrl && virtualKey == '2') {
        KeyQueuePut(kKeyExtended, kScanCtrlAt);
        return;
    }
    int code = character == 0 || alt ? -1 : Cp437Of(character);
    if (code >= 0) KeyQueuePut(static_cast<uint8_t>(code), static_cast<uint8_t>(key.wVirtualScanCode));
}

}  // namespace

void ScreenChanged() { Draw(); }

void KeySourcePoll() {
    if (!active) return;
    DWORD waiting = 0;
    // Wine's console reads the terminal under it only for a read or a wait
    // on the console's input: without this wait (which returns at once) the
    // count of events stays 0 there.
    WaitForSingleObject(input, 0);
    while (GetNumberOfConsoleInputEvents(input, &waiting) && waiting > 0) {
        INPUT_RECORD records[32];
        DWORD got = 0;
        if (!ReadConsoleInputW(input, records, 32, &got) || got == 0) return;
        for (DWORD i = 0; i < got; ++i) {
            const INPUT_RECORD& record = records[i];
            if (record.EventType == WINDOW_BUFFER_SIZE_EVENT) {
                tooSmall = false;  // Draw decides afresh for the new size
                MeasureWindow();
                ClearAll();
                Draw();
            } else if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown && !tooSmall) {
                // Keys typed at a screen that cannot be shown are typed
                // blind: none of them may act on the editor or the group.
                for (WORD n = 0; n < record.Event.KeyEvent.wRepeatCount; ++n) TakeKey(record.Event.KeyEvent);
            }
        }
    }
}

// The console's input is signalled while events wait in it, keys or not:
// the wait ends early for a key let go, and the caller looks again.
void KeySourceAwait(uint32_t milliseconds) {
    if (!active) {
        WinSleep(milliseconds);
        return;
    }
    HANDLE events[2] = {input, TerminationEvent()};
    WaitForMultipleObjects(2, events, FALSE, milliseconds);
}

void PlatformStart() {
    InstallSignalHandlers();
    input = GetStdHandle(STD_INPUT_HANDLE);
    output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // Standard streams taken elsewhere: the console itself, as a terminal
    // program opens /dev/tty.
    if (!GetConsoleMode(input, &mode)) {
        input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    }
    if (!GetConsoleMode(output, &mode)) {
        output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    }
    if (!GetConsoleMode(input, &inputModeBefore) || !GetConsoleMode(output, &mode)) {
        static const char message[] = "nptest: needs a console\n";
        WriteAll(GetStdHandle(STD_ERROR_HANDLE), message, sizeof message - 1);
        exit(1);
    }
    GetConsoleCursorInfo(output, &cursorBefore);
    screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (screen == INVALID_HANDLE_VALUE || !SetConsoleActiveScreenBuffer(screen)) {
        if (screen != INVALID_HANDLE_VALUE) CloseHandle(screen);
        screen = output;
    }
    SetConsoleMode(input, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
    active = true;
    atexit(RestoreConsole);
    SetUnhandledExceptionFilter(OnCrash);
    KeyQueueClear();
    MeasureWindow();
    ClearAll();
    Draw();
}

static bool IsConsole(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

void StdoutWrite(const char* text, size_t length) {
    if (active && IsConsole(STD_OUTPUT_HANDLE)) {
        GridStreamWrite(text, length);
        return;
    }
    fflush(stdout);
    WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), text, length);
}

void StderrWrite(const char* text, size_t length) {
    if (active && IsConsole(STD_ERROR_HANDLE)) RestoreConsole();
    WriteAll(GetStdHandle(STD_ERROR_HANDLE), text, length);
}

// Ends as the headless backend does (see there): no static destructors
// while the stall watch's thread runs on them.
void ProcessExit(int status) {
    RestoreConsole();
    fflush(nullptr);
    ExitProcess(static_cast<UINT>(status));
}

void DosGetDateTime(DATETIME* dateTime) { WinGetDateTime(dateTime); }
int64_t MonotonicMicroseconds() { return WinMonotonicUs(); }
uint32_t MillisecondsToNextSecond() { return WinMillisecondsToNextSecond(); }

// Console events are read as they come while the program sleeps, so that a
// change of the window's size shows at once; the sleep itself is a wait for
// them.
void DosSleep(uint32_t milliseconds) {
    int64_t end = MonotonicMs() + milliseconds;
    for (;;) {
        KeySourcePoll();
        int64_t left = end - MonotonicMs();
        if (left <= 0 || PendingTermination() != 0) return;
        KeySourceAwait(static_cast<uint32_t>(left));
    }
}
