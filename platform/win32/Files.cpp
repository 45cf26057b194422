// File services on Windows: the handle table over Windows handles, the same
// sharing rules as on POSIX and the record lock, both through LockFileEx.
//
// The sharing modes are not Windows' own: every open admits every other
// (FILE_SHARE_READ | WRITE | DELETE) and the rules are kept, as on POSIX,
// with locks on the presence byte: a shared open holds it shared, an
// exclusive create and a delete hold it exclusively. Linux stations keep
// them that way, and a Windows share mode does not reach a Linux client of
// the same share; a byte-range lock does, on an SMB share and under Wine
// alike, so Windows and Linux stations exclude each other as two Linux
// stations do.
//
// Windows byte-range locks belong to the handle, as the POSIX backend's OFD
// locks belong to the open. They are mandatory: a read of a range another
// handle holds fails (the refresh without the lock copes, as it does with
// an SMB server that refuses such reads), and they are released at a close
// only some time after it returns, so every close lets go of its locks
// explicitly first.
#include "platform/Files.h"

#include <windows.h>

#include <cstring>
#include <string>

#include "platform/LastError.h"
#include "platform/posix/StallWatch.h"
#include "platform/win32/WinErrors.h"
#include "platform/win32/WinText.h"

int16_t lastError = 0;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Record locks one handle holds at once: the program holds one.
constexpr int kMaxHeldLocks = 4;

struct HeldLock {
    int64_t start;
    int64_t length;
};

struct HandleEntry {
    HANDLE handle = INVALID_HANDLE_VALUE;
    // While the handle transfers directly, the handle for transfers through
    // the cache, kept to go back to.
    HANDLE cached = INVALID_HANDLE_VALUE;
    // The open FilePrepareDirectTransfers made ahead, and what for.
    HANDLE prepared = INVALID_HANDLE_VALUE;
    uint16_t preparedCount = 0;
    bool preparedWriting = false;
    bool presence = false;        // holds the presence byte
    bool direct = false;          // a reader opened without buffering
    int heldCount = 0;
    HeldLock held[kMaxHeldLocks];
};

HandleEntry files[kMaxHandles];
bool standardTaken = false;

// Bound on the retries when a name keeps being replaced under us.
constexpr int kIdentityRetries = 1000;

HandleEntry* Entry(int16_t handle) {
    if (!standardTaken) {
        standardTaken = true;
        files[0].handle = GetStdHandle(STD_INPUT_HANDLE);
        files[1].handle = GetStdHandle(STD_OUTPUT_HANDLE);
        files[2].handle = GetStdHandle(STD_ERROR_HANDLE);
    }
    if (handle < 0 || handle >= kMaxHandles || files[handle].handle == INVALID_HANDLE_VALUE) return nullptr;
    return &files[handle];
}

// The last failure was another open holding the file (FileHeldByAnother).
bool heldByAnother = false;

int16_t Fail(FileOperation operation, DWORD code) {
    lastError = TranslateWinError(operation, code);
    heldByAnother = false;
    return -1;
}

// A call that is a request to the file server, watched for stalls; the
// error code survives the watch's own calls.
template <typename Call>
auto Request(Call call) {
    RequestBegin();
    auto result = call();
    DWORD code = GetLastError();
    RequestEnd();
    SetLastError(code);
    return result;
}

OVERLAPPED At(int64_t position) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(position) >> 32);
    return at;
}

// One lock request on (start, length), never a waiting one.
bool LockRange(HANDLE handle, int64_t start, int64_t length, bool exclusive) {
    OVERLAPPED at = At(start);
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    uint64_t size = static_cast<uint64_t>(length);
    return Request([&] {
        return LockFileEx(handle, flags, 0, static_cast<DWORD>(size), static_cast<DWORD>(size >> 32), &at);
    }) != 0;
}

bool UnlockRange(HANDLE handle, int64_t start, int64_t length) {
    OVERLAPPED at = At(start);
    uint64_t size = static_cast<uint64_t>(length);
    return Request([&] {
        return UnlockFileEx(handle, 0, static_cast<DWORD>(size), static_cast<DWORD>(size >> 32), &at);
    }) != 0;
}

// Failures that mean the file server is out of reach for the moment rather
// than that the request is wrong.
bool NoAnswer(DWORD code) {
    switch (code) {
    case ERROR_NETNAME_DELETED: case ERROR_UNEXP_NET_ERR: case ERROR_SEM_TIMEOUT:
    case ERROR_NETWORK_UNREACHABLE: case ERROR_HOST_UNREACHABLE: case ERROR_CONNECTION_ABORTED:
    case ERROR_CONNECTION_REFUSED: case ERROR_VC_DISCONNECTED: case ERROR_DEV_NOT_EXIST:
    case ERROR_NETWORK_BUSY: case ERROR_BAD_NETPATH: case ERROR_IO_DEVICE:
        return true;
    default:
        return false;
    }
}

bool IsLockConflict(DWORD code) { return code == ERROR_LOCK_VIOLATION || code == ERROR_SHARING_VIOLATION; }

// Lets go of every lock the entry's handle holds, then closes it.
BOOL CloseReleasingLocks(HANDLE handle, HandleEntry* entry) {
    if (entry != nullptr) {
        for (int i = 0; i < entry->heldCount; ++i) UnlockRange(handle, entry->held[i].start, entry->held[i].length);
        if (entry->presence) UnlockRange(handle, kPresenceOffset, 1);
    }
    return Request([handle] { return CloseHandle(handle); });
}

int16_t Register(HANDLE handle, bool presence) {
    Entry(0);
    for (int16_t slot = 3; slot < kMaxHandles; ++slot) {
        if (files[slot].handle == INVALID_HANDLE_VALUE) {
            files[slot] = HandleEntry{};
            files[slot].handle = handle;
            files[slot].presence = presence;
            return slot;
        }
    }
    HandleEntry unregistered;
    unregistered.presence = presence;
    CloseReleasingLocks(handle, &unregistered);
    lastError = 24;
    return -1;
}

// The shared directory's names must denote ordinary files: a directory, a
// device, a pipe or a link (a reparse point, opened as itself) under one of
// them is refused as a denied access.
constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
bool RegularFile(HANDLE handle) {
    FILE_BASIC_INFO basic{};
    return GetFileType(handle) == FILE_TYPE_DISK &&
           GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
           (basic.FileAttributes & kNotPlain) == 0;
}

// Which file a handle is open on: its volume and its number there. The
// file's own identity (FileIdInfo) rather than GetFileInformationByHandle,
// which asks for the volume's label too (Wine then complains on standard
// error that it cannot read the device under Z:).
struct FileIdentity {
    uint64_t volume;
    uint8_t number[16];
};

bool IdentityOf(HANDLE handle, FileIdentity* identity) {
    FILE_ID_INFO id{};
    if (Request([&] { return GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id); })) {
        identity->volume = id.VolumeSerialNumber;
        memcpy(identity->number, &id.FileId, sizeof identity->number);
        return true;
    }
    // A file system without 128-bit numbers (FAT, some SMB servers).
    BY_HANDLE_FILE_INFORMATION information{};
    if (!Request([&] { return GetFileInformationByHandle(handle, &information); })) return false;
    *identity = FileIdentity{};
    identity->volume = information.dwVolumeSerialNumber;
    memcpy(identity->number, &information.nFileIndexLow, sizeof information.nFileIndexLow);
    memcpy(identity->number + 4, &information.nFileIndexHigh, sizeof information.nFileIndexHigh);
    return true;
}

// True while `name` still denotes the file open on `handle`: a station that
// deleted it between our open and our presence lock would otherwise leave
// us on a file nobody else can find.
bool SameFile(HANDLE handle, const std::wstring& name) {
    FILE_STANDARD_INFO standard{};
    if (!Request([&] { return GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard); }) ||
        standard.NumberOfLinks == 0 || standard.DeletePending) {
        return false;
    }
    FileIdentity opened{}, named{};
    if (!IdentityOf(handle, &opened)) return false;
    HANDLE other = Request([&] {
        return CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    });
    if (other == INVALID_HANDLE_VALUE) return false;
    bool got = IdentityOf(other, &named);
    CloseHandle(other);
    return got && opened.volume == named.volume && memcmp(opened.number, named.number, sizeof opened.number) == 0;
}

// A link is opened as itself, never followed.
HANDLE OpenName(const std::wstring& name, DWORD access, DWORD disposition) {
    return Request([&] {
        return CreateFileW(name.c_str(), access, kShareAll, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    });
}

// Opens `name` and takes its presence byte, exclusively or shared. Returns
// the handle, or INVALID_HANDLE_VALUE with lastError set.
HANDLE OpenWithPresence(const char* name, DWORD access, DWORD disposition, bool exclusive, FileOperation operation) {
    std::wstring wide = WideText(name);
    for (int attempt = 0; attempt < kIdentityRetries; ++attempt) {
        HANDLE handle = OpenName(wide, access, disposition);
        if (handle == INVALID_HANDLE_VALUE) return Fail(operation, GetLastError()), INVALID_HANDLE_VALUE;
        if (!RegularFile(handle)) {
            CloseHandle(handle);
            return Fail(operation, ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
        }
        bool locked = LockRange(handle, kPresenceOffset, 1, exclusive);
        DWORD lockCode = GetLastError();
        if (!SameFile(handle, wide)) {
            if (locked) UnlockRange(handle, kPresenceOffset, 1);
            CloseHandle(handle);
            continue;
        }
        if (!locked) {
            CloseHandle(handle);
            Fail(FileOperation::Lock, lockCode);
            heldByAnother = lockCode == ERROR_LOCK_VIOLATION || lockCode == ERROR_SHARING_VIOLATION;
            return INVALID_HANDLE_VALUE;
        }
        return handle;
    }
    lastError = 13;
    heldByAnother = true;
    return INVALID_HANDLE_VALUE;
}

// Wine opens every file through the host's page cache whatever the flags
// ask (FILE_FLAG_NO_BUFFERING and FILE_FLAG_WRITE_THROUGH change nothing
// there), so a transfer called direct under Wine would be the cache's
// figure shown as the server's. Wine says who it is through an export of
// its ntdll.
bool UnderWine() {
    static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

bool Position(HANDLE handle, int64_t* position) {
    LARGE_INTEGER zero{}, now{};
    if (!SetFilePointerEx(handle, zero, &now, FILE_CURRENT)) return false;
    *position = now.QuadPart;
    return true;
}

bool MoveTo(HANDLE handle, int64_t position) {
    LARGE_INTEGER to{};
    to.QuadPart = position;
    return SetFilePointerEx(handle, to, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

int16_t FileCreateExclusive(const char* name) {
    HANDLE handle = OpenWithPresence(name, GENERIC_WRITE, OPEN_ALWAYS, true, FileOperation::Create);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    if (!MoveTo(handle, 0) || !Request([handle] { return SetEndOfFile(handle); })) {
        DWORD code = GetLastError();
        UnlockRange(handle, kPresenceOffset, 1);
        CloseHandle(handle);
        return Fail(FileOperation::Create, code);
    }
    return Register(handle, true);
}

int16_t FileOpenShared(const char* name) {
    HANDLE handle = OpenWithPresence(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, false, FileOperation::Open);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    return Register(handle, true);
}

// The two opens one after the other. A file deleted between them by the
// holder that refused the first is asked for again.
int16_t FileOpenSharedOrAlone(const char* name, bool* alone) {
    *alone = false;
    for (int attempt = 0; attempt < kIdentityRetries; ++attempt) {
        int16_t handle = FileCreateExclusive(name);
        if (handle != -1) {
            *alone = true;
            return handle;
        }
        bool refused = FileHeldByAnother();
        handle = FileOpenShared(name);
        if (handle != -1 || !refused || lastError != 2) return handle;
    }
    return -1;
}

// Made anew, exclusively: a regular file left under the name is deleted
// first; anything else there is refused.
int16_t FileCreateTest(const char* name) {
    std::wstring wide = WideText(name);
    for (int attempt = 0; attempt < kIdentityRetries; ++attempt) {
        HANDLE handle = OpenName(wide, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
        if (handle != INVALID_HANDLE_VALUE) return Register(handle, false);
        DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return Fail(FileOperation::Create, code);
        DWORD attributes = Request([&] { return GetFileAttributesW(wide.c_str()); });
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;  // gone meanwhile
        if ((attributes & kNotPlain) != 0) return Fail(FileOperation::Create, ERROR_ACCESS_DENIED);
        if (!Request([&] { return DeleteFileW(wide.c_str()); }) && GetLastError() != ERROR_FILE_NOT_FOUND) {
            return Fail(FileOperation::Create, GetLastError());
        }
    }
    return Fail(FileOperation::Create, ERROR_FILE_EXISTS);
}

int32_t FileSeek(int16_t handle, int32_t position) {
    HandleEntry* entry = Entry(handle);
    if (entry == nullptr) return Fail(FileOperation::Seek, ERROR_INVALID_HANDLE);
    if (position < 0) return Fail(FileOperation::Seek, ERROR_NEGATIVE_SEEK);
    if (!MoveTo(entry->handle, position)) return Fail(FileOperation::Seek, GetLastError());
    return position;
}

int16_t FileRead(int16_t handle, void* buffer, uint16_t count) {
    HandleEntry* entry = Entry(handle);
    if (entry == nullptr) return Fail(FileOperation::Read, ERROR_INVALID_HANDLE);
    char* at = static_cast<char*>(buffer);
    uint16_t done = 0;
    while (done < count) {
        DWORD moved = 0;
        if (!Request([&] { return ReadFile(entry->handle, at + done, count - done, &moved, nullptr); })) {
            DWORD code = GetLastError();
            // The writing end of a pipe gone: the end of the input.
            if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) break;
            if (done > 0) break;
            return Fail(FileOperation::Read, code);
        }
        if (moved == 0) break;
        done = static_cast<uint16_t>(done + moved);
    }
    return static_cast<int16_t>(done);
}

int16_t FileWrite(int16_t handle, const void* buffer, uint16_t count) {
    HandleEntry* entry = Entry(handle);
    if (entry == nullptr) return Fail(FileOperation::Write, ERROR_INVALID_HANDLE);
    const char* at = static_cast<const char*>(buffer);
    uint16_t done = 0;
    while (done < count) {
        DWORD moved = 0;
        BOOL ok = Request([&] { return WriteFile(entry->handle, at + done, count - done, &moved, nullptr); });
        if (!ok || moved == 0) {
            if (done > 0) break;
            lastError = TranslateWinError(FileOperation::Write, ok ? 0 : GetLastError(), ok);
            return -1;
        }
        done = static_cast<uint16_t>(done + moved);
    }
    return static_cast<int16_t>(done);
}

int16_t FileClose(int16_t handle) {
    HandleEntry* entry = Entry(handle);
    if (entry == nullptr) return Fail(FileOperation::Close, ERROR_INVALID_HANDLE);
    FileCachedTransfers(handle);
    if (entry->prepared != INVALID_HANDLE_VALUE) CloseHandle(entry->prepared);
    HandleEntry closing = *entry;
    *entry = HandleEntry{};
    if (!CloseReleasingLocks(closing.handle, &closing)) return Fail(FileOperation::Close, GetLastError());
    return 0;
}

// The delete is a disposition set on an open that holds the presence byte
// exclusively: the name goes at that open's close, and no station can have
// opened the file meanwhile (its presence lock would have failed).
int16_t FileCloseAndDelete(int16_t handle, const char* name) {
    HandleEntry* entry = Entry(handle);
    if (entry == nullptr) return Fail(FileOperation::Close, ERROR_INVALID_HANDLE);
    bool othersPresent = false;
    if (entry->presence && UnlockRange(entry->handle, kPresenceOffset, 1)) {
        entry->presence = false;
        if (LockRange(entry->handle, kPresenceOffset, 1, true)) {
            UnlockRange(entry->handle, kPresenceOffset, 1);
        } else {
            othersPresent = IsLockConflict(GetLastError());
        }
    }
    FileClose(handle);
    if (!othersPresent) return FileDelete(name);
    Fail(FileOperation::Lock, ERROR_LOCK_VIOLATION);
    heldByAnother = true;
    return -1;
}

int16_t FileDelete(const char* name) {
    HANDLE handle = OpenWithPresence(name, GENERIC_READ | GENERIC_WRITE | DELETE, OPEN_EXISTING, true,
                                     FileOperation::Delete);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    BOOL deleted = Request([&] {
        return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    });
    DWORD code = GetLastError();
    UnlockRange(handle, kPresenceOffset, 1);
    Request([handle] { return CloseHandle(handle); });
    if (!deleted) return Fail(FileOperation::Delete, code);
    return 0;
}

int16_t FileOpenReadOnly(const char* name) {
    HANDLE handle = OpenWithPresence(name, GENERIC_READ, OPEN_EXISTING, false, FileOperation::Open);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    return Register(handle, true);
}

// Refusals here carry only their number.
const char* FileRefusal() { return ""; }

bool FileHeldByAnother() { return heldByAnother && lastError == 13; }

int16_t FileCreateNew(const char* name) {
    HANDLE handle = OpenName(WideText(name), GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    if (handle == INVALID_HANDLE_VALUE) return Fail(FileOperation::Create, GetLastError());
    return Register(handle, false);
}

int16_t FileRename(const char* from, const char* to) {
    std::wstring wideFrom = WideText(from), wideTo = WideText(to);
    if (!Request([&] { return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING); })) {
        return Fail(FileOperation::Create, GetLastError());
    }
    return 0;
}

int16_t FileExists(const char* name) {
    std::wstring wide = WideText(name);
    if (Request([&] { return GetFileAttributesW(wide.c_str()); }) != INVALID_FILE_ATTRIBUTES) return 1;
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return 0;
    return Fail(FileOperation::Open, code);
}

// A UNC path (\\server\share\dir) is a current directory like any other
// for a process, though not for cmd.exe.
void FileListDirectory() {
    WIN32_FIND_DATAW found{};
    HANDLE listing = Request([&] { return FindFirstFileW(L"*", &found); });
    if (listing == INVALID_HANDLE_VALUE) return;
    while (Request([&] { return FindNextFileW(listing, &found); })) {
    }
    FindClose(listing);
}

int16_t FileChangeDirectory(const char* path) {
    std::wstring wide = WideText(path);
    if (!SetCurrentDirectoryW(wide.c_str())) return Fail(FileOperation::Open, GetLastError());
    return 0;
}

namespace {

// The entry and its handle's current position, or nullptr with lastError set.
HandleEntry* EntryAtPosition(int16_t handle, FileOperation operation, int64_t* position) {
    HandleEntry* entry = Entry(handle);
    if (entry == nullptr) return Fail(operation, ERROR_INVALID_HANDLE), nullptr;
    if (!Position(entry->handle, position)) return Fail(operation, GetLastError()), nullptr;
    return entry;
}

}  // namespace

int16_t FileTryLock(int16_t handle, int32_t length) {
    int64_t position;
    HandleEntry* entry = EntryAtPosition(handle, FileOperation::Lock, &position);
    if (entry == nullptr) return -1;
    if (entry->heldCount == kMaxHeldLocks) return Fail(FileOperation::Lock, ERROR_POSSIBLE_DEADLOCK);
    if (LockRange(entry->handle, position, length, true)) {
        entry->held[entry->heldCount++] = HeldLock{position, length};
        return 0;
    }
    DWORD code = GetLastError();
    if (IsLockConflict(code)) return kLockHeld;
    if (NoAnswer(code)) return kLockNoAnswer;
    return Fail(FileOperation::Lock, code);
}

// Windows cannot ask who holds a range without taking it: the range is
// taken and given back at once. Another station's attempt in that instant
// finds it held and tries again after its pause, as with any holder.
int16_t FileLockHolder(int16_t handle, int32_t length) {
    int64_t position;
    HandleEntry* entry = EntryAtPosition(handle, FileOperation::Lock, &position);
    if (entry == nullptr) return -1;
    if (LockRange(entry->handle, position, length, true)) {
        UnlockRange(entry->handle, position, length);
        return 0;
    }
    DWORD code = GetLastError();
    if (IsLockConflict(code)) return kLockHeld;
    if (NoAnswer(code)) return kLockNoAnswer;
    return Fail(FileOperation::Lock, code);
}

// A handle whose server has gone stays that handle here: its transfers fail
// with the link's error, and none is ever made again on a new open.
bool FileLockLost(int16_t) { return false; }

// As on POSIX, releasing a range not held is no failure, nor is one whose
// server has gone (it drops a lost client's locks).
int16_t FileUnlock(int16_t handle, int32_t length) {
    int64_t position;
    HandleEntry* entry = EntryAtPosition(handle, FileOperation::Unlock, &position);
    if (entry == nullptr) return -1;
    bool released = UnlockRange(entry->handle, position, length);
    DWORD code = GetLastError();
    for (int i = 0; i < entry->heldCount; ++i) {
        if (entry->held[i].start == position && entry->held[i].length == length) {
            entry->held[i] = entry->held[--entry->heldCount];
            break;
        }
    }
    if (released || code == ERROR_NOT_LOCKED || NoAnswer(code)) return 0;
    return Fail(FileOperation::Unlock, code);
}

// Only the Linux SMB client has been seen to keep opens whose locks the
// server lost; nothing is taken again here.
int16_t FileKeepPresence(int16_t handle) {
    int64_t position;
    return EntryAtPosition(handle, FileOperation::Lock, &position) == nullptr ? -1 : 0;
}

bool FileLocksMayLapse() { return false; }

int16_t FileInUse(const char* name) {
    HANDLE handle = OpenWithPresence(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, true, FileOperation::Open);
    if (handle == INVALID_HANDLE_VALUE) return FileHeldByAnother() ? 1 : -1;
    UnlockRange(handle, kPresenceOffset, 1);
    CloseHandle(handle);
    return 0;
}

// Direct transfers come from a second open of the same file without the
// client's buffering (FILE_FLAG_NO_BUFFERING), writing through to the
// server (FILE_FLAG_WRITE_THROUGH), as a user's fio --direct=1 does on
// Windows. Such an open takes only transfers of whole sectors at
// sector-aligned places from aligned buffers; the probe tells whether this
// count is one.
namespace {

// The second open for direct transfers of `count` bytes, probed: a write
// of `buffer` where `writing` and the file is shorter than a record, a read
// into a buffer of the probe's own otherwise. INVALID_HANDLE_VALUE where
// the file system refuses either.
HANDLE OpenProbed(HandleEntry* entry, const void* buffer, uint16_t count, bool writing) {
    alignas(4096) static char probe[65536];  // the largest count there is
    LARGE_INTEGER size{};
    if (count == 0 || UnderWine() || !RegularFile(entry->handle) || !GetFileSizeEx(entry->handle, &size)) {
        return INVALID_HANDLE_VALUE;
    }
    DWORD flags = FILE_FLAG_NO_BUFFERING | (writing ? FILE_FLAG_WRITE_THROUGH : 0);
    HANDLE direct = ReOpenFile(entry->handle, GENERIC_READ | GENERIC_WRITE, kShareAll, flags);
    if (direct == INVALID_HANDLE_VALUE) return direct;
    OVERLAPPED start = At(0);
    DWORD moved = 0;
    BOOL ok = writing && size.QuadPart < count ? WriteFile(direct, buffer, count, &moved, &start)
                                               : ReadFile(direct, probe, count, &moved, &start);
    if (!ok && GetLastError() != ERROR_HANDLE_EOF) {
        CloseHandle(direct);
        return INVALID_HANDLE_VALUE;
    }
    return direct;
}

// The open FilePrepareDirectTransfers made for `count` and `writing`, or
// INVALID_HANDLE_VALUE; one made for other transfers is closed.
HANDLE TakePrepared(HandleEntry* entry, uint16_t count, bool writing) {
    HANDLE prepared = entry->prepared;
    entry->prepared = INVALID_HANDLE_VALUE;
    if (prepared != INVALID_HANDLE_VALUE && (entry->preparedCount != count || entry->preparedWriting != writing)) {
        CloseHandle(prepared);
        prepared = INVALID_HANDLE_VALUE;
    }
    return prepared;
}

}  // namespace

int16_t FileDirectTransfers(int16_t handle, void* buffer, uint16_t count, bool writing) {
    FileCachedTransfers(handle);
    HandleEntry* entry = Entry(handle);
    if (entry == nullptr) return 0;
    HANDLE direct = TakePrepared(entry, count, writing);
    int64_t position;
    if (!Position(entry->handle, &position)) {
        if (direct != INVALID_HANDLE_VALUE) CloseHandle(direct);
        return 0;
    }
    if (direct == INVALID_HANDLE_VALUE) direct = OpenProbed(entry, buffer, count, writing);
    if (direct == INVALID_HANDLE_VALUE) return 0;
    if (!MoveTo(direct, position)) {
        CloseHandle(direct);
        return 0;
    }
    entry->cached = entry->handle;
    entry->handle = direct;
    return 1;
}

// The reopen and its probe, made before a run's start second: made in it,
// they delay the run's first transfer.
void FilePrepareDirectTransfers(int16_t handle, const void* buffer, uint16_t count, bool writing) {
    HandleEntry* entry = Entry(handle);
    if (entry == nullptr || entry->cached != INVALID_HANDLE_VALUE) return;
    if (entry->prepared != INVALID_HANDLE_VALUE) CloseHandle(entry->prepared);
    entry->prepared = OpenProbed(entry, buffer, count, writing);
    entry->preparedCount = count;
    entry->preparedWriting = writing;
}

void FileCachedTransfers(int16_t handle) {
    HandleEntry* entry = Entry(handle);
    if (entry == nullptr || entry->cached == INVALID_HANDLE_VALUE) return;
    int64_t position = -1;
    bool known = Position(entry->handle, &position);
    CloseHandle(entry->handle);
    entry->handle = entry->cached;
    entry->cached = INVALID_HANDLE_VALUE;
    if (known) MoveTo(entry->handle, position);
}

// A handle that is no file on a disk (a pipe, the console) keeps no data
// to flush.
int16_t FileFlushData(int16_t handle) {
    HandleEntry* entry = Entry(handle);
    if (entry == nullptr) return Fail(FileOperation::Flush, ERROR_INVALID_HANDLE);
    if (GetFileType(entry->handle) != FILE_TYPE_DISK) return 0;
    if (!Request([entry] { return FlushFileBuffers(entry->handle); })) return Fail(FileOperation::Flush, GetLastError());
    return 0;
}

// Windows has no call that drops a file's cached pages. After the flush, an
// open without buffering is made and closed: the file system flushes and
// purges its cache of a file that is opened so.
int16_t FileDropCachedData(int16_t handle) {
    if (FileFlushData(handle) != 0) return -1;
    HANDLE uncached = ReOpenFile(Entry(handle)->handle, GENERIC_READ, kShareAll, FILE_FLAG_NO_BUFFERING);
    if (uncached != INVALID_HANDLE_VALUE) CloseHandle(uncached);
    return 0;
}

int16_t FileOpenUncachedReader(int16_t handle) {
    HandleEntry* entry = Entry(handle);
    if (entry == nullptr) return Fail(FileOperation::Open, ERROR_INVALID_HANDLE);
    bool direct = true;
    HANDLE reader = ReOpenFile(entry->handle, GENERIC_READ, kShareAll, FILE_FLAG_NO_BUFFERING);
    if (reader == INVALID_HANDLE_VALUE) {
        direct = false;
        reader = ReOpenFile(entry->handle, GENERIC_READ, kShareAll, 0);
    }
    if (reader == INVALID_HANDLE_VALUE) return Fail(FileOperation::Open, GetLastError());
    int16_t registered = Register(reader, false);
    if (registered >= 0) files[registered].direct = direct;
    return registered;
}

// A read at a place moves a synchronous handle's position to its end: the
// position is put back afterwards.
int16_t FileReadAt(int16_t handle, int32_t position, void* buffer, uint16_t count) {
    int64_t kept;
    HandleEntry* entry = EntryAtPosition(handle, FileOperation::Read, &kept);
    if (entry == nullptr) return -1;
    if (position < 0) return Fail(FileOperation::Read, ERROR_NEGATIVE_SEEK);
    char* at = static_cast<char*>(buffer);
    uint16_t done = 0;
    while (done < count) {
        OVERLAPPED from = At(position + done);
        DWORD moved = 0;
        if (!Request([&] { return ReadFile(entry->handle, at + done, count - done, &moved, &from); })) {
            DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF) break;
            // A read refused for its size or alignment: from now on this
            // reader reads through the cache.
            if (code == ERROR_INVALID_PARAMETER && entry->direct) {
                HANDLE plain = ReOpenFile(entry->handle, GENERIC_READ, kShareAll, 0);
                if (plain == INVALID_HANDLE_VALUE) return Fail(FileOperation::Read, GetLastError());
                CloseHandle(entry->handle);
                entry->handle = plain;
                entry->direct = false;
                continue;
            }
            if (done > 0) break;
            MoveTo(entry->handle, kept);
            return Fail(FileOperation::Read, code);
        }
        if (moved == 0) break;
        done = static_cast<uint16_t>(done + moved);
    }
    MoveTo(entry->handle, kept);
    return static_cast<int16_t>(done);
}

// A reparse point (a symbolic link, a junction) is opened as itself, not
// followed, and then refused with anything else that is no regular file.
int16_t FileOpenPlain(const char* name, bool forWriting) {
    DWORD access = forWriting ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    HANDLE handle = OpenName(WideText(name), access, forWriting ? OPEN_ALWAYS : OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) return Fail(forWriting ? FileOperation::Create : FileOperation::Open, GetLastError());
    if (!RegularFile(handle)) {
        CloseHandle(handle);
        lastError = 13;
        return -1;
    }
    return Register(handle, false);
}

int64_t FileLength(int16_t handle) {
    HandleEntry* entry = Entry(handle);
    if (entry == nullptr) return Fail(FileOperation::Seek, ERROR_INVALID_HANDLE);
    LARGE_INTEGER size{};
    if (!Request([&] { return GetFileSizeEx(entry->handle, &size); })) return Fail(FileOperation::Seek, GetLastError());
    return size.QuadPart;
}

int16_t FileWriteAt(int16_t handle, int32_t position, const void* buffer, uint16_t count) {
    int64_t kept;
    HandleEntry* entry = EntryAtPosition(handle, FileOperation::Write, &kept);
    if (entry == nullptr) return -1;
    if (position < 0) return Fail(FileOperation::Write, ERROR_NEGATIVE_SEEK);
    const char* at = static_cast<const char*>(buffer);
    uint16_t done = 0;
    while (done < count) {
        OVERLAPPED to = At(position + done);
        DWORD moved = 0;
        if (!Request([&] { return WriteFile(entry->handle, at + done, count - done, &moved, &to); }) || moved == 0) {
            DWORD code = GetLastError();
            if (done > 0) break;
            MoveTo(entry->handle, kept);
            return Fail(FileOperation::Write, code);
        }
        done = static_cast<uint16_t>(done + moved);
    }
    MoveTo(entry->handle, kept);
    return static_cast<int16_t>(done);
}

int16_t FileStillNamed(int16_t handle, const char* name, int64_t* length) {
    HandleEntry* entry = Entry(handle);
    if (entry == nullptr) return Fail(FileOperation::Open, ERROR_INVALID_HANDLE);
    if (!SameFile(entry->handle, WideText(name))) return 0;
    if (length == nullptr) return 1;
    int64_t size = FileLength(handle);
    if (size < 0) return -1;
    *length = size;
    return 1;
}

int16_t FileServerTime(int16_t handle, int64_t* microseconds) {
    HandleEntry* entry = Entry(handle);
    if (entry == nullptr) return Fail(FileOperation::Flush, ERROR_INVALID_HANDLE);
    if (!Request([&] { return FlushFileBuffers(entry->handle); })) return Fail(FileOperation::Flush, GetLastError());
    FILETIME written{};
    if (!Request([&] { return GetFileTime(entry->handle, nullptr, nullptr, &written); })) {
        return Fail(FileOperation::Flush, GetLastError());
    }
    // FILETIME counts 100 ns from 1601-01-01.
    int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
    *microseconds = ticks / 10 - int64_t{11644473600} * 1000000;
    return 0;
}

// No Windows client is known to acknowledge a write-through write before
// the server has it.
int16_t FileDirectWritesGathered(int16_t) { return 0; }
