// The volume under a directory on Windows: its root (a drive or a UNC
// share), its file system's name ("NTFS"; a share reports the server's,
// often "NTFS" too) and, for a share or a mapped drive, the server's name
// for it, \\server\share. The options say "remote" for a share.
#include "platform/Mounts.h"

#include <windows.h>
#include <winnetwk.h>

#include "platform/LastError.h"
#include "platform/win32/WinErrors.h"
#include "platform/win32/WinText.h"

bool MountOf(const char* path, MountFacts* facts) {
    std::wstring wide = WideText(path);
    wchar_t full[MAX_PATH], root[MAX_PATH], type[MAX_PATH + 1] = {};
    if (GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr) == 0 ||
        GetFileAttributesW(full) == INVALID_FILE_ATTRIBUTES || !GetVolumePathNameW(full, root, MAX_PATH)) {
        lastError = TranslateWinError(FileOperation::Open, GetLastError());
        return false;
    }
    // The file system's name alone, through a handle: asked for the label
    // and the serial too, Wine reads the device under the volume and, not
    // allowed to, says so on standard error.
    HANDLE directory = CreateFileW(full, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory != INVALID_HANDLE_VALUE) {
        GetVolumeInformationByHandleW(directory, nullptr, 0, nullptr, nullptr, nullptr, type, MAX_PATH + 1);
        CloseHandle(directory);
    }
    MountFacts found;
    found.mountPoint = Utf8Text(root);
    found.type = Utf8Text(type);
    bool remote = GetDriveTypeW(root) == DRIVE_REMOTE || (root[0] == L'\\' && root[1] == L'\\');
    found.options = remote ? "remote" : "local";
    found.source = found.mountPoint;
    if (root[0] != L'\\' && remote) {
        wchar_t drive[3] = {root[0], L':', L'\0'};
        wchar_t share[MAX_PATH];
        DWORD size = MAX_PATH;
        if (WNetGetConnectionW(drive, share, &size) == NO_ERROR) found.source = Utf8Text(share);
    }
    if (found.source.size() > 1 && found.source.back() == '\\') found.source.pop_back();
    *facts = found;
    return true;
}

std::string CurrentDirectory() {
    wchar_t path[MAX_PATH];
    DWORD length = GetCurrentDirectoryW(MAX_PATH, path);
    return length > 0 && length < MAX_PATH ? Utf8Text(path) : ".";
}
