// File services: the program's own table of handles and the file operations
// every station uses on the sync file and its test file.
//
// Handles 0-19 (0-2 are the standard streams). Every operation that fails
// returns -1 and records a last-error number (LastError.h); short counts are
// not failures and record nothing. Names carry no directory: files lie in the
// current directory, and bytes move untranslated.
//
// The directory is shared with other users and may hold anything under any
// name. Every open here refuses, before a byte is read, written or cut, a
// name that is not a regular file: a symbolic link is never followed, a FIFO
// or a device never opened for use, and nothing waits on one. The refusal
// records 13 and says in FileRefusal what the name is. Files made here are
// readable and writable by the directory's group (mode 0664) whatever the
// umask.
//
// Sharing modes hold between processes and between client machines of a
// network file system: each open of a shared file takes a presence lock on
// one byte far beyond any byte the program reads or writes.
#pragma once
#include <cstdint>

// Offset of the presence byte. Part of the sync file's protocol: every build
// on every station must agree on it.
constexpr int64_t kPresenceOffset = int64_t{1} << 40;

constexpr int16_t kMaxHandles = 20;

// Write-only; fails (13) while any other open of the file exists; truncates
// the file only once it holds the file alone.
int16_t FileCreateExclusive(const char* name);
// Read and write; fails with 2 when the file is absent and with 13 while an
// exclusive create or a delete holds it. Any number may coexist. Its reads
// return the file server's bytes, never pages the client kept of the file.
int16_t FileOpenShared(const char* name);
// The shared open with the exclusive create folded in, for a file that a
// group keeps: while other opens of the file exist, one open of the name
// that is a shared open (*alone false). When none exists, the file (made if
// absent) is cut to nothing and the handle holds it as FileCreateExclusive's
// does (*alone true): the caller writes the file's first bytes, closes it
// and opens it shared. Fails as FileOpenShared does (13 while another open
// holds the file exclusively); a name that cannot be made or written here
// fails as its shared open does. A shared open records the number of the
// exclusive create refused on the way, as the two opens would.
int16_t FileOpenSharedOrAlone(const char* name, bool* alone);
// Read and write, shared freely, empty: a regular file left under the name is
// removed first and the file made anew, exclusively.
int16_t FileCreateTest(const char* name);
// Read only, with the presence lock of a shared open: another user's file
// that this user may read but not write. Fails as FileOpenShared does.
int16_t FileOpenReadOnly(const char* name);
// Position counted from the start; returns the new position or -1.
int32_t FileSeek(int16_t handle, int32_t position);
// Returns the count moved (0 at the end of the file) or -1.
int16_t FileRead(int16_t handle, void* buffer, uint16_t count);
int16_t FileWrite(int16_t handle, const void* buffer, uint16_t count);
// Releases the handle and every lock it holds.
int16_t FileClose(int16_t handle);
// Fails (13) while any other open of the file exists.
int16_t FileDelete(const char* name);
// FileClose(handle) then FileDelete(name), for a file that `handle` holds
// present, with fewer requests where another open holds it too: this open's
// presence is let go and the server asked whether another open's remains;
// if one does, the file is only closed, failing as FileDelete would (13).
// Of opens that do this at one moment, the last to ask finds the others
// gone and deletes the file.
int16_t FileCloseAndDelete(int16_t handle, const char* name);
// Read and write; created only if absent, failing with 17 when the name
// exists: a claim that one client of a network file system wins whatever
// the others do, made by the file server alone. Takes no presence lock.
int16_t FileCreateNew(const char* name);
// Gives file `from` the name `to`, replacing any file of that name, in one
// step: a reader finds either no file or the whole of it. Returns 0 or -1.
int16_t FileRename(const char* from, const char* to);
// 1 when `name` exists (a link counts, whatever it points to), 0 when it
// does not, -1 when that cannot be told.
int16_t FileExists(const char* name);
// Reads the current directory's listing and drops it. A client that keeps
// "no such name" answers for a while (NFS: up to 30 s by default) then
// finds the names other hosts have made since.
void FileListDirectory();
// Makes `path` the current directory, where every name above is found.
// Returns 0 or -1 (the number as an open of a missing file would record;
// FileRefusal says when `path` is no directory).
int16_t FileChangeDirectory(const char* path);
// The last failure in words where a number says too little, to be shown in
// place of the number's text: "NET$TEST.SYN is a FIFO, not a file", or, for
// another user's file, whose it is, its mode and what to do. "" when the last error was recorded otherwise.
const char* FileRefusal();
// True when the last failure was an open refused because another open holds
// the file (an exclusive create, a delete), as the sharing modes refuse it;
// false for a refusal by the system (permissions, a read-only directory).
bool FileHeldByAnother();
// Outcomes of a lock attempt or a lock probe besides success (0) and
// failure (-1, last error recorded).
constexpr int16_t kLockHeld = 1;      // another open holds some of the range
constexpr int16_t kLockNoAnswer = 2;  // the file server could not be reached; nothing recorded
// One attempt at an exclusive lock on (current position, length); never
// waits for the range. 0, kLockHeld, kLockNoAnswer or -1.
int16_t FileTryLock(int16_t handle, int32_t length);
// Whether another open holds some of (current position, length), taking
// nothing: kLockHeld, 0 when free, kLockNoAnswer or -1.
int16_t FileLockHolder(int16_t handle, int32_t length);
// True once after a read or write of `handle` failed, while the handle held
// a lock, because the client had lost the file server or the server had
// dropped the open (its link gone past the server's timeout): the server
// drops a lost client's locks, so the lock is gone or going. The transfer
// was not made; the next lock attempt makes the open anew if it is dead.
bool FileLockLost(int16_t handle);
// Releases (current position, length); one attempt. Returns 0 or -1.
int16_t FileUnlock(int16_t handle, int32_t length);

// A client that keeps its opens across a reconnect to the file server while
// the server has lost their locks (the kernel's SMB client after a server
// restart) leaves a shared open without its presence lock at the server, so
// that an exclusive create elsewhere would find the file held by nobody.
//
// Takes the presence lock of shared open `handle` again where the client has
// reconnected since the last call: the file is opened anew by its name, with
// its presence lock, on the same handle and at the same position. Costs no
// request to the server otherwise. Call it between transactions, not while
// the handle holds a lock. 0 when nothing was to be done; kPresenceRetaken
// when it was taken again just now; kLockHeld while an exclusive create or a
// delete elsewhere holds the file, kLockNoAnswer while the server cannot be
// reached (both: it is asked again at the next call); -1 when the name now
// denotes another file or the open failed otherwise (FileRefusal says which).
constexpr int16_t kPresenceRetaken = 3;
int16_t FileKeepPresence(int16_t handle);
// True when the file server of the current directory can lose the locks of
// opens that stay open, for the seconds their clients take to reconnect and
// take them again (SMB). A file nobody seems to hold may then still belong
// to a live group.
bool FileLocksMayLapse();
// 1 while another open holds `name` (its presence lock, shared or
// exclusive), 0 while none does; -1 when that cannot be told (absent: 2).
// Takes the file exclusively for the moment of the question.
int16_t FileInUse(const char* name);

// Files of the shared directory that keep lines (the results log), not
// taking part in the sharing modes: no presence lock, any number of opens.
//
// Opens `name` only when it is a regular file reached without following a
// link: for reading, or when `forWriting` for reading and writing, an absent
// file then created group-writable (0664) for the other users of the share,
// whatever the umask. -1 with lastError:
// 2 absent, 13 a link, a directory, a FIFO or a device (never waited on).
int16_t FileOpenPlain(const char* name, bool forWriting);
// The length of the file behind `handle`, or -1.
int64_t FileLength(int16_t handle);
// Writes `count` bytes at `position`, leaving the handle's position where it
// was. Returns the count moved or -1.
int16_t FileWriteAt(int16_t handle, int32_t position, const void* buffer, uint16_t count);
// 1 while `name` still denotes the file open on `handle` (it has not been
// renamed or deleted since), 0 when it does not, -1 when that cannot be told.
// With `length`, 1 also leaves there the file's length as FileLength gives
// it, from the same request where it can.
int16_t FileStillNamed(int16_t handle, const char* name, int64_t* length = nullptr);
// Sends the file's written data to the file server and reads back the time
// the server gave its last change, in microseconds since 1970 (UTC, the
// server's clock). 0 or -1.
int16_t FileServerTime(int16_t handle, int64_t* microseconds);

// A request that the file server has not answered after `afterMs` makes the
// platform call `onStall` once, from a thread of its own, while the program's
// thread still waits inside that request; the program's thread calls
// `onAnswer` as soon as a request that stalled returns. The two never run at
// the same time as each other or as the rest of the program. nullptr: no
// watch (the default).
void FileWatchStalls(void (*onStall)(), void (*onAnswer)(), int32_t afterMs);

// Transfers of the test file that reach the file server, not the client's
// cache. Direct transfers where the file system takes them; elsewhere the
// caller flushes and drops the cache around its transfers.
//
// Moves `handle`'s transfers past the client's cache when its file system
// takes direct transfers of `count` bytes (`writing`: for writes), which one
// probe transfer at the start of the file tells: a read of `count` bytes
// into a buffer of the probe's own, or, when `writing` and the file is
// shorter than that, a write of `count` bytes from `buffer` (the record a
// write run puts there first anyway). Returns 1 when the handle now
// transfers directly (until FileCachedTransfers), 0 when it stays with the
// cache. Leaves the position and `buffer` as they were; the run's buffer
// must be aligned to 4096 bytes, as the probe's is.
int16_t FileDirectTransfers(int16_t handle, void* buffer, uint16_t count, bool writing);
// Makes ahead what FileDirectTransfers asks of the server for `count`
// bytes and `writing` (the second open, the file's size, and the probe,
// by writing `buffer` where the file is shorter than a record), so that
// the start of a run asks nothing of it. Optional; the next
// FileDirectTransfers or FileClose of `handle` takes it over or lets it go.
void FilePrepareDirectTransfers(int16_t handle, const void* buffer, uint16_t count, bool writing);
// 1 when the client is known to acknowledge direct writes of `handle`'s
// file before the server has them, gathering them into fewer and larger
// writes (a GlusterFS client with write-behind); 0 when each reaches the
// server before it returns, or nothing says otherwise. The run's figure is
// then the client's, not the server's.
int16_t FileDirectWritesGathered(int16_t handle);
// Back to transfers through the cache; the position is kept.
void FileCachedTransfers(int16_t handle);
// Returns once the file's data written through the cache are on the file
// server. 0 or -1.
int16_t FileFlushData(int16_t handle);
// Flushes the file's data, then drops the client's cached copy of them, so
// that reads go to the file server. 0 or -1.
int16_t FileDropCachedData(int16_t handle);

// A second, read-only open of the file behind `handle` (the same file, even
// if its name has been taken by another since), whose reads reach the file
// server rather than a copy cached by this client wherever the file system
// allows it: a direct descriptor. Where the file system refuses a direct
// read of the size asked (a local disk, a GlusterFS brick on one), its reads
// go through an ordinary descriptor instead, never from pages the client
// kept of the file. It holds no lock and takes no
// part in the sharing modes. Returns the handle or -1.
int16_t FileOpenUncachedReader(int16_t handle);
// Reads `count` bytes at `position`, leaving the handle's position where it
// was. Returns the count moved (0 at the end of the file) or -1.
int16_t FileReadAt(int16_t handle, int32_t position, void* buffer, uint16_t count);
