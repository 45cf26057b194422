// Windows error code -> last-error number: the rules of particular
// operations first (as on POSIX), then one table by kind of failure;
// whatever the table lacks, network failures among them, becomes 22.
#include "platform/win32/WinErrors.h"

#include <windows.h>

namespace {

struct WinErrorEntry {
    unsigned long code;
    int16_t number;
};

const WinErrorEntry winErrorTable[] = {
    {ERROR_FILE_NOT_FOUND, 2},     {ERROR_PATH_NOT_FOUND, 2},   {ERROR_INVALID_NAME, 2},
    {ERROR_BAD_PATHNAME, 2},       {ERROR_FILENAME_EXCED_RANGE, 2}, {ERROR_INVALID_DRIVE, 2},
    {ERROR_BAD_NETPATH, 2},        {ERROR_BAD_NET_NAME, 2},
    {ERROR_TOO_MANY_OPEN_FILES, 24},
    {ERROR_ACCESS_DENIED, 13},     {ERROR_SHARING_VIOLATION, 13}, {ERROR_LOCK_VIOLATION, 13},
    {ERROR_WRITE_PROTECT, 13},     {ERROR_DELETE_PENDING, 13},  {ERROR_NETWORK_ACCESS_DENIED, 13},
    {ERROR_CANT_RESOLVE_FILENAME, 2}, {ERROR_DIRECTORY, 13},
    {ERROR_INVALID_HANDLE, 9},
    {ERROR_NOT_ENOUGH_MEMORY, 12}, {ERROR_OUTOFMEMORY, 12},
    {ERROR_NOT_SAME_DEVICE, 18},
    {ERROR_BROKEN_PIPE, 32},       {ERROR_NO_DATA, 32},
    {ERROR_DISK_FULL, 28},         {ERROR_HANDLE_DISK_FULL, 28}, {ERROR_FILE_TOO_LARGE, 28},
    {ERROR_NOT_ENOUGH_QUOTA, 28},
    {ERROR_POSSIBLE_DEADLOCK, 36},
    {ERROR_FILE_EXISTS, 17},       {ERROR_ALREADY_EXISTS, 17},
};

int16_t ByKind(unsigned long code) {
    for (const WinErrorEntry& entry : winErrorTable) {
        if (entry.code == code) return entry.number;
    }
    return 22;
}

}  // namespace

int16_t TranslateWinError(FileOperation operation, unsigned long code, bool nothingWritten) {
    switch (operation) {
    case FileOperation::Read:
        return 9;
    case FileOperation::Write:
        if (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA) return 32;
        if (nothingWritten || ByKind(code) == 28) return 28;
        return 9;
    case FileOperation::Create:
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return 17;
        break;
    case FileOperation::Open:
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return 2;
        break;
    default:
        break;
    }
    return ByKind(code);
}
