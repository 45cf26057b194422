// File services on POSIX: the handle table, sharing modes emulated with
// open-file-description locks on the presence byte, and the record lock.
//
// OFD locks belong to the open, not to the process, so two opens in one
// process exclude each other exactly as two stations do, and a network file
// system that forwards POSIX locks (NFS with locking, SMB, GlusterFS) carries
// them between client machines.
#include "platform/Files.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/LastError.h"
#include "platform/Mounts.h"
#include "platform/Process.h"
#include "platform/posix/ErrnoMap.h"
#include "platform/posix/StallWatch.h"

int16_t lastError = 0;

namespace {

// fd behind each handle, -1 when free; 0-2 are the standard streams.
int handleFds[kMaxHandles] = {0, 1, 2, -1, -1, -1, -1, -1, -1, -1,
                              -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// True for a reader whose descriptor was opened for direct transfers.
bool handleDirect[kMaxHandles] = {};

// True for the opens whose reads must return the file server's bytes: the
// shared opens and the uncached readers. The client's cached pages of the
// file are dropped before each of their reads.
//
// A GlusterFS client mounted for direct I/O still gives some opens cached
// I/O: every open of a file made on the client that created it while the
// file has stayed open there since the create (measured: such an open,
// O_RDWR or O_RDONLY, went on reading the value of its first read while
// another client wrote three new ones; made once the creating open had
// closed and no other was left, it read each new one). In the first second
// of a group the first station's neighbours on its host have the sync file
// open across its create, so every station of that host read an old shared
// record under the lock from then on: they took station numbers already
// handed out and wrote an old count over the new one. Dropping the pages
// costs no request to the server, and where nothing is cached (a direct
// open) it does nothing.
bool handleFresh[kMaxHandles] = {};

// While a handle transfers directly, the descriptor it had for transfers
// through the cache, kept to go back to; -1 otherwise.
int cachedFds[kMaxHandles] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                              -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// The direct open FilePrepareDirectTransfers made ahead of the probe, the
// file's size then, the count its probe took (0: none made) and whether it
// was made for a write run; -1 when none.
int preparedFds[kMaxHandles] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
off_t preparedSizes[kMaxHandles] = {};
uint16_t preparedProbes[kMaxHandles] = {};
bool preparedWriting[kMaxHandles] = {};

// The second open for direct transfers of regular file `fd`, and the file's
// size; -1 when it is no regular file or the open is refused.
int OpenDirect(int fd, off_t* size) {
    struct stat file {};
    if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return -1;
    char path[40];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    *size = file.st_size;
    return open(path, O_RDWR | O_DIRECT | O_CLOEXEC);
}

// The prepared open of `handle`, taken over by the caller; -1 when none.
// With `probed`, the count its probe took, where it was made for a run that
// is `writing` as well (0 otherwise: a read of a file shorter than a record
// tells nothing of a write).
int TakePrepared(int16_t handle, off_t* size, uint16_t* probed = nullptr, bool writing = false) {
    if (handle < 0 || handle >= kMaxHandles || preparedFds[handle] < 0) return -1;
    int direct = preparedFds[handle];
    preparedFds[handle] = -1;
    *size = preparedSizes[handle];
    if (probed != nullptr) *probed = preparedWriting[handle] == writing ? preparedProbes[handle] : 0;
    return direct;
}

// A direct read of `count` bytes at the start of the file into a buffer of
// its own: a refusal is EINVAL. The count read, or -1.
ssize_t ProbeByReading(int direct, uint16_t count) {
    alignas(4096) static char probe[65536];  // the largest count there is
    ssize_t moved;
    do {
        moved = pread(direct, probe, count, 0);
    } while (moved < 0 && errno == EINTR && PendingTermination() == 0);
    return moved;
}

// The probe for direct transfers of `count` bytes through `direct`, on a
// file of `size` bytes: a write of `buffer` where `writing` and the file is
// shorter than a record, a read otherwise. The count moved, or -1.
ssize_t Probe(int direct, const void* buffer, uint16_t count, bool writing, off_t size) {
    if (!writing || size >= count) return ProbeByReading(direct, count);
    ssize_t moved;
    do {
        moved = pwrite(direct, buffer, count, 0);
    } while (moved < 0 && errno == EINTR && PendingTermination() == 0);
    return moved;
}

// f_type of a FUSE file system (linux/magic.h).
constexpr long kFuseMagic = 0x65735546;
// The kernel's SMB clients (cifs, and smb3 on newer kernels).
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;

// What a shared open needs to be made again (ReopenShared): its name, and whether
// it holds a lock it took with FileTryLock; on an SMB mount, the client's
// count of reconnects when its presence lock was last taken, and whether it
// is to be taken again (FileKeepPresence).
struct SharedOpen {
    bool reopenable;
    char name[64];
    bool locking;
    bool smb;
    uint64_t reconnectsSeen;
    bool retake;
};
SharedOpen sharedOpens[kMaxHandles];

bool SmbType(const struct statfs& fileSystem) { return fileSystem.f_type == kCifsMagic || fileSystem.f_type == kSmb2Magic; }

bool OnSmb(int fd) {
    struct statfs fileSystem {};
    return fstatfs(fd, &fileSystem) == 0 && SmbType(fileSystem);
}

// Whether the share directory (the current one) is on an SMB mount: asked
// once, and again after a change of directory. -1 while not known.
int shareOnSmb = -1;

bool ShareOnSmb() {
    if (shareOnSmb < 0) {
        struct statfs fileSystem {};
        shareOnSmb = statfs(".", &fileSystem) == 0 && SmbType(fileSystem) ? 1 : 0;
    }
    return shareOnSmb == 1;
}

// The kernel's SMB client keeps its opens across a reconnect, but a server
// that restarted has lost every lock (measured: Samba 4.17 under Debian's
// 6.1 kernel; another host's exclusive lock on the presence byte was
// granted at once, and stayed so). The client still lists the locks as held
// and refuses a conflicting one from any other open on this machine without
// asking the server, so no probe from here can tell. Its first lock request
// on an old open fails with EBADF; it opens the file again only when a
// transfer meets the old open, and then sends the locks it lists, dropping
// any failure of that. What it does count is its reconnects, sessions and
// shares, in /proc/fs/cifs/Stats ("N session M share reconnects", raised as
// each reconnect succeeds). False when that cannot be read.
bool SmbReconnects(uint64_t* count) {
    int fd = open("/proc/fs/cifs/Stats", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[4096];
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0) return false;
    text[length] = '\0';
    for (char* line = text; line != nullptr; line = strchr(line, '\n')) {
        if (*line == '\n') ++line;
        unsigned long long sessions = 0, shares = 0;
        if (sscanf(line, "%llu session %llu share reconnects", &sessions, &shares) == 2) {
            *count = sessions + shares;
            return true;
        }
    }
    return false;
}

// True once a transfer failed because the lock its open held was dropped by
// the server with the link (see FileLockLost).
bool lockLost[kMaxHandles];

// Bound on the retries when a name keeps being replaced under us.
constexpr int kIdentityRetries = 1000;

// The refusal of a file in the shared directory that the last failure
// made, in words (FileRefusal), and the number recorded with it; and whether
// that failure was another open holding the file (FileHeldByAnother).
char refusal[256] = "";
int16_t refusalNumber = -1;
bool heldByAnother = false;

int16_t Fail(FileOperation operation, int err) {
    lastError = TranslateErrno(operation, err);
    refusal[0] = '\0';
    heldByAnother = false;
    return -1;
}

int16_t Refuse(int16_t number, const char* format, ...) __attribute__((format(printf, 2, 3)));

int16_t Refuse(int16_t number, const char* format, ...) {
    va_list values;
    va_start(values, format);
    vsnprintf(refusal, sizeof refusal, format, values);
    va_end(values);
    lastError = number;
    refusalNumber = number;
    heldByAnother = false;
    return -1;
}

// A refusal of access: what the system's number for it would be.
constexpr int16_t kRefused = 13;

// Mode bits of every file the programs make: the directory's group (which a
// setgid directory gives its files) reads and writes them like their owner,
// so that a team shares one directory whatever each member's umask.
constexpr mode_t kSharedMode = 0664;

const char* Kind(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFLNK: return "a symbolic link";
    case S_IFIFO: return "a FIFO";
    case S_IFDIR: return "a directory";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return "of an unknown kind";
    }
}

int16_t RefuseKind(const char* name, mode_t mode) {
    return Refuse(kRefused, "%s is %s, not a file", name, Kind(mode));
}

// The owner of a file named by user name where it has one.
void OwnerName(uid_t uid, char* text, size_t size) {
    struct passwd entry {}, *found = nullptr;
    char lines[1024];
    if (getpwuid_r(uid, &entry, lines, sizeof lines, &found) == 0 && found != nullptr) {
        snprintf(text, size, "%s", found->pw_name);
    } else {
        snprintf(text, size, "user %u", static_cast<unsigned>(uid));
    }
}

// Whether this user may remove names from the current directory.
bool MayRemoveHere(uid_t owner) {
    struct stat directory {};
    if (stat(".", &directory) != 0 || access(".", W_OK | X_OK) != 0) return false;
    return (directory.st_mode & S_ISVTX) == 0 || directory.st_uid == geteuid() || owner == geteuid();
}

// A failure of `operation` on `name` with `err`, told in full where the name
// is something other than a regular file (no open follows a link, nor opens
// a FIFO that has no writer, nor a directory for writing) or another user's
// file that this user may not open: whose it is, its mode, what to do.
int16_t FailOn(const char* name, FileOperation operation, int err) {
    struct stat named {};
    if (err != ENOENT && err != EEXIST && lstat(name, &named) == 0) {
        if (!S_ISREG(named.st_mode)) return RefuseKind(name, named.st_mode);
        if ((err == EACCES || err == EPERM) && named.st_uid != geteuid()) {
            char owner[64];
            OwnerName(named.st_uid, owner, sizeof owner);
            unsigned mode = static_cast<unsigned>(named.st_mode & 07777);
            if (MayRemoveHere(named.st_uid)) {
                return Refuse(kRefused,
                              "Permission denied: %s is %s's (mode %04o); when no station of theirs runs, "
                              "remove it: rm '%s'",
                              name, owner, mode, name);
            }
            return Refuse(kRefused,
                          "Permission denied: %s is %s's (mode %04o); ask them or the directory's owner to remove it",
                          name, owner, mode);
        }
    }
    return Fail(operation, err);
}

// Set by OpenInShare when the file it opened was gone by the time it was
// checked: another station deleted it in between (GlusterFS then answers
// the check with ESTALE). The name may denote a new file by now.
bool vanishedInOpen = false;

// The kind of file open on `fd` (its S_IFMT bits), or 0 with errno set. A
// file's kind never changes, so where `known` is enough the kind comes
// from what the client learnt with the open itself, at no request to the
// server: for a file the open made (O_EXCL), and where the caller checks
// right after that the name still denotes the file it opened.
mode_t OpenedKind(int fd, bool known) {
    struct statx learnt {};
    if (known && statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE, &learnt) == 0 &&
        (learnt.stx_mask & STATX_TYPE) != 0) {
        return learnt.stx_mode & S_IFMT;
    }
    struct stat opened {};
    if (fstat(fd, &opened) != 0) return 0;
    return opened.st_mode & S_IFMT;
}

constexpr int kShareOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The kernel's SMB client (Debian's 6.1) gives an open of a file the server
// handle of the client's latest readable open of it when both were made
// with the same flags, by any process on the host (/proc/fs/cifs/open_files
// showed one handle with a count of 2 for two stations). The server then
// holds the locks of both stations as one open's, and lets one's read lock
// stack on the other's write lock: a station that took the presence byte
// for writing while another of its host took it for reading through the
// same handle kept it exclusive at the server, and every other host was
// refused the file until it left. So a decoy open of the file, with flags
// no real open uses (O_ASYNC does nothing at an open), goes right before
// the real one: it is the latest readable open then, or shares the one
// that is, and the real open gets a handle of its own. Closed as soon as
// the real open is made. An open that creates alone (O_EXCL), and one for
// writing only (only a readable open is handed over), get a new handle
// anyway.
int DecoyOpen(const char* name, int flags) {
    if ((flags & O_EXCL) != 0 || (flags & O_ACCMODE) == O_WRONLY || !ShareOnSmb()) return -1;
    return open(name, O_RDONLY | O_ASYNC | kShareOpenFlags);
}

// The one way a file in the shared directory is opened: never through a
// link, never waiting (a FIFO would block the open until a writer came),
// never taking a terminal as the controlling one, and kept only when it is
// a regular file, checked before any byte is read, written or cut. Blocking
// transfers are restored once it is open. Returns the fd, or -1 with the
// last error (and FileRefusal) set.
int OpenInShare(const char* name, int flags, FileOperation operation, bool kindKnown = false) {
    vanishedInOpen = false;
    // A file made here gets the shared mode as it is made, whatever the
    // umask: a change of mode afterwards (fchmod) left a GlusterFS client
    // with its stock cache settings reading the file short at another host.
    const bool creating = (flags & O_CREAT) != 0;
    mode_t umaskBefore = creating ? umask(0) : 0;
    int decoy = DecoyOpen(name, flags);
    int fd = open(name, flags | kShareOpenFlags, kSharedMode);
    int err = errno;
    if (creating) umask(umaskBefore);
    if (decoy >= 0) close(decoy);
    errno = err;
    if (fd < 0) {
        int err = errno;
        FailOn(name, operation, err);
        errno = err;
        return -1;
    }
    mode_t kind = OpenedKind(fd, kindKnown || (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL));
    if (kind != S_IFREG) {
        int err = errno;
        close(fd);
        if (kind == 0 && (err == ENOENT || err == ESTALE)) {
            vanishedInOpen = true;
            Fail(operation, ENOENT);
            errno = ENOENT;
            return -1;
        }
        if (kind != 0) RefuseKind(name, kind);
        else Fail(operation, err);
        errno = EINVAL;
        return -1;
    }
    int status = fcntl(fd, F_GETFL);
    if (status != -1) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

int FdOf(int16_t handle) {
    if (handle < 0 || handle >= kMaxHandles) return -1;
    return handleFds[handle];
}

// On an SMB mount the requests are the process's own record locks, not
// those of the open: the kernel's SMB client (Debian's 6.1) gives a second
// open of a file with the same flags, by any process on the host, the
// first one's server handle (DecoyOpen keeps that from the opens made
// here, but not from a race with another process's open, nor from other
// programs' opens). The server then sees the
// stations of one host as one holder, and the client keeps one list of
// locks for them: an open's unlock, or its close, let go of every lock of
// that handle, the others' presence and transaction locks too, and a lock
// the client granted but the kernel's own table then refused stayed held
// at the server (measured: a host's stations lost their presence locks
// while they ran, and a transaction lock stayed held after its unlock
// failed with EIO). Record locks are told apart by process on a shared
// handle. A process takes its locks on a file through one open at a time
// (a close lets go of all of them), as the stations do.
int LockCommand(int command) {
    if (!ShareOnSmb()) return command;
    if (command == F_OFD_SETLK) return F_SETLK;
    if (command == F_OFD_GETLK) return F_GETLK;
    return command;
}

// One lock request (F_OFD_SETLK or F_OFD_GETLK), never a blocking one.
//
// No signal may reach the thread while a lock request waits for the server.
// On a GlusterFS mount, the kernel's interrupt of a lock request that the
// brick had not answered yet (the brick stopped for 15 s, a 9 s timer
// firing) wedged the whole client mount: once the brick went on, that
// request and every later request on the mount, other processes' plain
// reads included, stayed unanswered until the client gave the brick up at
// its ping timeout and never came back. Blocking or non-blocking request
// alike; without the interrupt, the same requests were all answered the
// moment the brick went on. So every signal is held back for the length of
// the request and delivered as it returns.
int LockRequest(int fd, int command, struct flock* range) {
    command = LockCommand(command);
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    RequestBegin();
    int result = fcntl(fd, command, range);
    int err = errno;
    RequestEnd();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = err;
    return result;
}

// Makes the next read of `handle` go to the file server (see handleFresh).
void DropCachedPages(int16_t handle, int fd) {
    if (handleFresh[handle]) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

// Asks the file server for the file's size when a read of `handle` met the
// end of the file; true when it did, and the read is worth asking again.
// Dropping the pages leaves the size the client keeps: a client mounted
// with attribute caching (a stock GlusterFS mount keeps it 1 s, NFS up to
// acregmax) ends a read at the size it last saw, so a record another host
// had just written past it read as missing (measured: a stock mount read 0
// of the 4 bytes another host had written into a file it had seen created
// empty). Costs one request, and only at the end of a file.
bool RefreshedSize(int16_t handle, int fd) {
    if (!handleFresh[handle]) return false;
    struct statx fresh {};
    return statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &fresh) == 0;
}

struct flock Range(short type, off_t start, off_t length) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    return range;
}

// One OFD lock request of `type` on (start, length); a length of 0 runs to
// the end of any file.
bool SetLock(int fd, short type, off_t start, off_t length) {
    struct flock range = Range(type, start, length);
    return LockRequest(fd, F_OFD_SETLK, &range) == 0;
}

// Failures that mean the file server is out of reach for the moment rather
// than that the request is wrong.
bool NoAnswer(int err) {
    switch (err) {
    case ENOTCONN: case ETIMEDOUT: case ECONNREFUSED: case ECONNRESET: case ECONNABORTED:
    case EHOSTUNREACH: case EHOSTDOWN: case ENETUNREACH: case ENETDOWN: case ENETRESET:
    case EIO: case ENOLCK: case EINTR:
        return true;
    default:
        return false;
    }
}

// A system call that is a request to the file server, watched for stalls
// (errno survives the watch).
template <typename Call>
auto Request(Call call) {
    RequestBegin();
    auto result = call();
    RequestEnd();
    return result;
}

// The test file's transfers go to the kernel by number rather than through
// libc's wrappers: with the stall watch's thread in the process, each
// wrapper is a cancellation point that costs it two calls more per transfer
// (0.5-1.3 % of a transfer of 4096 bytes in memory, measured), and nothing
// here cancels a thread. On x86-64 the call is made in place, not through
// syscall(3): the kernel leaves the processor's return predictions spent
// behind it, so that each function return just after the call mispredicts,
// and the wrapper's is one more a transfer (1-2 % of a transfer in memory,
// measured). A syscall(3) that a library preloaded into the process
// interposes (a tracer, or a shim that plays a slow server) is called
// instead, so that it sees every transfer.
#if defined(__x86_64__)
bool SyscallInterposed() {
    void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    void* own = libc == nullptr ? nullptr : dlsym(libc, "syscall");
    bool interposed = own == nullptr || dlsym(RTLD_DEFAULT, "syscall") != own;
    if (libc != nullptr) dlclose(libc);
    return interposed;
}

const bool callInPlace = !SyscallInterposed();

long KernelCall(long number, long a, long b, long c, long d) {
    if (!callInPlace) return syscall(number, a, b, c, d);
    long result;
    register long fourth asm("r10") = d;
    asm volatile("syscall"
                 : "=a"(result)
                 : "0"(number), "D"(a), "S"(b), "d"(c), "r"(fourth)
                 : "rcx", "r11", "memory");
    if (result < 0 && result > -4096) {
        errno = static_cast<int>(-result);
        return -1;
    }
    return result;
}
#else
long KernelCall(long number, long a, long b, long c, long d) { return syscall(number, a, b, c, d); }
#endif

ssize_t SysRead(int fd, void* at, size_t count) {
    return KernelCall(SYS_read, fd, reinterpret_cast<long>(at), static_cast<long>(count), 0);
}
ssize_t SysWrite(int fd, const void* at, size_t count) {
    return KernelCall(SYS_write, fd, reinterpret_cast<long>(at), static_cast<long>(count), 0);
}
ssize_t SysReadAt(int fd, void* at, size_t count, off_t position) {
    return KernelCall(SYS_pread64, fd, reinterpret_cast<long>(at), static_cast<long>(count), position);
}
ssize_t SysWriteAt(int fd, const void* at, size_t count, off_t position) {
    return KernelCall(SYS_pwrite64, fd, reinterpret_cast<long>(at), static_cast<long>(count), position);
}

// Closes `fd` after letting go of every lock it holds. A FUSE client (such
// as GlusterFS's) drops an open's locks on the server only when the release
// that follows the close is processed, in the background: another client saw
// a closed open's presence lock for up to 8 ms after close returned, and
// refused a delete or an exclusive create for it. An explicit unlock is
// answered by the server before it returns.
int CloseReleasingLocks(int fd) {
    SetLock(fd, F_UNLCK, 0, 0);
    return Request([fd] { return close(fd); });
}

int16_t Register(int fd) {
    for (int16_t handle = 3; handle < kMaxHandles; ++handle) {
        if (handleFds[handle] < 0) {
            handleFds[handle] = fd;
            sharedOpens[handle] = SharedOpen{};
            handleFresh[handle] = false;
            lockLost[handle] = false;
            return handle;
        }
    }
    CloseReleasingLocks(fd);
    return Fail(FileOperation::Open, EMFILE);
}

// A lock request on an SMB mount is answered by the server first, then by
// the host's own table of record locks, which can refuse (EAGAIN) what the
// server granted: another process of the host had let go of the range at
// the server and not yet in the table. The server then holds the lock for
// this open, which believes it was refused (traced: a station so kept the
// presence byte exclusive at the server while it joined as a reader, and
// every other host was refused the file until it left). The range is let
// go of again before the refusal counts. For a range this open holds
// nothing of.
bool TakeLock(int fd, short type, off_t start, off_t length) {
    if (SetLock(fd, type, start, length)) return true;
    int err = errno;
    if (err == EAGAIN && ShareOnSmb()) SetLock(fd, F_UNLCK, start, length);
    errno = err;
    return false;
}

// The presence byte taken on an open that holds nothing yet.
bool PresenceLock(int fd, short type) { return TakeLock(fd, type, kPresenceOffset, 1); }

// True while `name` still denotes the file open on `fd`: a station that
// deleted it between our open and our presence lock would otherwise leave us
// on a file nobody else can find. The open file's link count comes from the
// server; of the name only the file it leads to counts, which the lookup
// itself finds, so its attributes are not asked for again.
bool SameFile(int fd, const char* name) {
    struct stat opened {};
    struct statx named {};
    if (Request([&] { return fstat(fd, &opened); }) != 0 || opened.st_nlink == 0) return false;
    if (Request([&] { return statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_INO, &named); }) != 0) {
        return false;
    }
    return opened.st_dev == makedev(named.stx_dev_major, named.stx_dev_minor) && opened.st_ino == named.stx_ino;
}

constexpr int kNameTakenAway = -2;

// After an open and its presence lock (`locked`, else refused with
// `lockErr`): the fd; kNameTakenAway, the fd closed, when the name no longer
// denotes the file (another station deleted it in between); or -1 with
// lastError set when the lock was refused.
int Settled(int fd, const char* name, bool locked, int lockErr) {
    if (!SameFile(fd, name)) {
        CloseReleasingLocks(fd);
        return kNameTakenAway;
    }
    if (!locked) {
        Request([fd] { return close(fd); });
        Fail(FileOperation::Lock, lockErr);
        heldByAnother = lockErr == EAGAIN || lockErr == EACCES;
        return -1;
    }
    return fd;
}

// The name keeps being taken away by other stations' deletes.
int NameKeepsGoing(FileOperation operation) {
    Fail(operation, EAGAIN);
    heldByAnother = true;
    return -1;
}

// Opens `name` and takes its presence byte with `type`. Returns the fd, or -1
// with lastError set.
int OpenWithPresence(const char* name, int flags, short type, FileOperation operation) {
    for (int attempt = 0; attempt < kIdentityRetries; ++attempt) {
        int fd = Request([&] { return OpenInShare(name, flags, operation, true); });
        if (fd < 0 && vanishedInOpen) continue;  // as when the name is taken away below
        if (fd < 0) return -1;
        bool locked = PresenceLock(fd, type);
        fd = Settled(fd, name, locked, errno);
        if (fd != kNameTakenAway) return fd;
    }
    return NameKeepsGoing(operation);
}

// The file held alone, cut to nothing, as an exclusive create leaves it.
int16_t RegisterAlone(int fd) {
    if (Request([fd] { return ftruncate(fd, 0); }) != 0) {
        int err = errno;
        CloseReleasingLocks(fd);
        return Fail(FileOperation::Create, err);
    }
    return Register(fd);
}

}  // namespace

int16_t FileCreateExclusive(const char* name) {
    int fd = OpenWithPresence(name, O_WRONLY | O_CREAT, F_WRLCK, FileOperation::Create);
    if (fd < 0) return -1;
    return RegisterAlone(fd);
}

namespace {

int16_t RegisterShared(int fd, const char* name) {
    int16_t handle = Register(fd);
    if (handle >= 0) handleFresh[handle] = true;
    if (handle >= 0 && strlen(name) < sizeof sharedOpens[handle].name) {
        SharedOpen& open = sharedOpens[handle];
        open.reopenable = true;
        strcpy(open.name, name);
        open.smb = OnSmb(fd);
        if (open.smb) SmbReconnects(&open.reconnectsSeen);
    }
    return handle;
}

}  // namespace

int16_t FileOpenShared(const char* name) {
    int fd = OpenWithPresence(name, O_RDWR, F_RDLCK, FileOperation::Open);
    if (fd < 0) return -1;
    return RegisterShared(fd, name);
}

// One open: the presence byte taken for writing says whether any other open
// exists, and taken for reading once one does. The name is opened as it is
// and made only when absent: an open that may create costs a network file
// system's client more requests (GlusterFS: five round trips against three).
int16_t FileOpenSharedOrAlone(const char* name, bool* alone) {
    *alone = false;
    for (int attempt = 0; attempt < kIdentityRetries; ++attempt) {
        const int16_t errorBefore = lastError;  // an absent name is no failure yet
        int fd = Request([&] { return OpenInShare(name, O_RDWR, FileOperation::Open, true); });
        if (fd < 0 && !vanishedInOpen && errno == ENOENT) {
            lastError = errorBefore;
            fd = Request([&] { return OpenInShare(name, O_RDWR | O_CREAT, FileOperation::Open, true); });
        }
        if (fd < 0 && vanishedInOpen) continue;
        // Not to be made or written here, or no file: the shared open says which.
        if (fd < 0) return FileOpenShared(name);
        const bool first = PresenceLock(fd, F_WRLCK);
        bool locked = first;
        int lockErr = errno;
        if (!first && (lockErr == EAGAIN || lockErr == EACCES)) {
            // The exclusive create this open stands for was refused, and
            // records its number as that create would (a later short read
            // shows its text).
            Fail(FileOperation::Lock, lockErr);
            locked = PresenceLock(fd, F_RDLCK);
            lockErr = errno;
        }
        fd = Settled(fd, name, locked, lockErr);
        if (fd == kNameTakenAway) continue;
        if (fd < 0) return -1;
        if (!first) return RegisterShared(fd, name);
        int16_t handle = RegisterAlone(fd);
        *alone = handle >= 0;
        return handle;
    }
    return NameKeepsGoing(FileOperation::Open);
}

namespace {

// A GlusterFS client that lost its server and got it back does not open
// again the files that held locks when the link went: every request on them
// fails with EBADFD from then on ("remote_fd is -1"). A shared open always
// holds its presence lock, so the sync file is one of those. It is opened
// again by its name, with its presence lock, on the same descriptor number
// and at the same position; any lock the old open held is gone (the server
// dropped it with the link). False when that failed; lastError is set.
bool ReopenShared(int16_t handle) {
    SharedOpen& open = sharedOpens[handle];
    if (!open.reopenable) return false;
    int old = handleFds[handle];
    off_t position = lseek(old, 0, SEEK_CUR);
    int fd = OpenWithPresence(open.name, O_RDWR, F_RDLCK, FileOperation::Open);
    if (fd < 0) return false;
    bool moved = dup2(fd, old) == old;  // closes the dead open
    close(fd);
    if (!moved) return Fail(FileOperation::Open, EBADF), false;
    lseek(old, position < 0 ? 0 : position, SEEK_SET);
    open.locking = false;
    return true;
}

// The open behind `handle` is dead and can be replaced (see ReopenShared).
bool Dead(int16_t handle, int err) { return err == EBADFD && handle >= 0 && handle < kMaxHandles && sharedOpens[handle].reopenable; }

// A lock request refused with EBADF on a shared open of an SMB mount (made
// for reading and writing, so the request itself was right): the client
// has reconnected and its open is old (see SmbReconnects).
bool StaleOnSmb(int16_t handle, int err) {
    return err == EBADF && handle >= 0 && handle < kMaxHandles && sharedOpens[handle].smb;
}

// Has the SMB client open the file again behind `fd`, as it does when a
// transfer meets an old open; lock requests on the open are answered again
// afterwards (measured). A new open of the file by its name does not do:
// its lock requests failed with EBADF as well. The byte read is dropped.
void ReviveOnSmb(int fd) {
    char byte;
    Request([&] { return pread(fd, &byte, 1, 0); });
}

}  // namespace

// A file left under the name (by an earlier station of the same number, say)
// is removed and the file made anew, so that what is opened is always a
// regular file this user made; the name is never opened while it denotes
// anything else.
int16_t FileCreateTest(const char* name) {
    for (int attempt = 0; attempt < kIdentityRetries; ++attempt) {
        int fd = Request([name] { return OpenInShare(name, O_RDWR | O_CREAT | O_EXCL, FileOperation::Create); });
        if (fd >= 0) return Register(fd);
        if (errno != EEXIST) return -1;
        struct stat left {};
        if (Request([&] { return lstat(name, &left); }) != 0) {
            if (errno == ENOENT) continue;
            return Fail(FileOperation::Create, errno);
        }
        if (!S_ISREG(left.st_mode)) return RefuseKind(name, left.st_mode);
        if (Request([name] { return unlink(name); }) != 0 && errno != ENOENT) {
            return FailOn(name, FileOperation::Create, errno);
        }
    }
    return Fail(FileOperation::Create, EEXIST);
}

int32_t FileSeek(int16_t handle, int32_t position) {
    int fd = FdOf(handle);
    if (fd < 0) return Fail(FileOperation::Seek, EBADF);
    off_t result = lseek(fd, position, SEEK_SET);
    if (result < 0) return Fail(FileOperation::Seek, errno);
    return static_cast<int32_t>(result);
}

// A transfer on a dead open (see ReopenShared) is made again on a new one, unless
// the open held its lock: the transfer belonged to a transaction whose lock
// the server has dropped, and making it now could undo another station's
// change. The open is replaced all the same, for the transactions to come.
//
// A transfer that the client could not make because it has lost the server
// (ENOTCONN once GlusterFS's client gave the server up at its ping timeout)
// while the open held its lock has lost that lock too: the server drops a
// lost client's locks, and the client's open is dead when the link is back.
static bool RetryOnNewOpen(int16_t handle, int err, int* fd) {
    bool held = handle >= 0 && handle < kMaxHandles && sharedOpens[handle].locking;
    if (held && err != EINTR && (NoAnswer(err) || Dead(handle, err))) lockLost[handle] = true;
    if (!Dead(handle, err)) return false;
    bool locking = sharedOpens[handle].locking;
    if (!ReopenShared(handle) || locking) {
        errno = err;
        return false;
    }
    *fd = handleFds[handle];
    return true;
}

// A read of `count` bytes at the position, in as many requests as it
// takes; `tried`: the first request was made, with the answer `first`.
__attribute__((noinline)) static int16_t ReadRest(int16_t handle, int fd, char* at, uint16_t count, bool tried,
                                                  ssize_t first) {
    uint16_t done = 0;
    bool sizeAsked = false;
    for (bool given = tried; done < count; given = false) {
        ssize_t moved = first;
        if (!given) {
            DropCachedPages(handle, fd);
            moved = Request([&] { return SysRead(fd, at + done, count - done); });
        }
        if (moved < 0) {
            // A termination signal ends a transfer the server does not
            // complete; any other interruption is retried.
            if (errno == EINTR && PendingTermination() == 0) continue;
            if (done > 0) break;
            if (RetryOnNewOpen(handle, errno, &fd)) continue;
            return Fail(FileOperation::Read, errno);
        }
        if (moved == 0 && !sizeAsked && RefreshedSize(handle, fd)) {
            sizeAsked = true;
            continue;
        }
        if (moved == 0) break;
        done = static_cast<uint16_t>(done + moved);
    }
    return static_cast<int16_t>(done);
}

// The whole record in one request where the handle keeps no fresh reads,
// a test run's every transfer; the rest out of line (ReadRest).
int16_t FileRead(int16_t handle, void* buffer, uint16_t count) {
    int fd = FdOf(handle);
    if (fd < 0) return Fail(FileOperation::Read, EBADF);
    char* at = static_cast<char*>(buffer);
    if (count == 0 || handleFresh[handle]) return ReadRest(handle, fd, at, count, false, 0);
    ssize_t moved = Request([&] { return SysRead(fd, at, count); });
    if (moved == count) return static_cast<int16_t>(count);
    return ReadRest(handle, fd, at, count, true, moved);
}
// The rest of a write whose first attempt (`moved`) was not the whole
// record: a short count, an interruption, an error, a dead open. Out of
// line, so that the whole record at once, a test run's every transfer, costs
// no more than the call.
__attribute__((noinline)) static int16_t WriteRest(int16_t handle, int fd, const char* at, uint16_t count,
                                                   ssize_t moved) {
    uint16_t done = 0;
    for (bool first = true; done < count; first = false) {
        if (!first) moved = Request([&] { return SysWrite(fd, at + done, count - done); });
        if (moved < 0 && errno == EINTR && PendingTermination() == 0) continue;
        if (moved < 0 && done == 0 && RetryOnNewOpen(handle, errno, &fd)) continue;
        if (moved <= 0) {
            if (done > 0) break;
            int err = moved < 0 ? errno : 0;
            Fail(FileOperation::Write, err);
            lastError = TranslateErrno(FileOperation::Write, err, moved == 0);
            return -1;
        }
        done = static_cast<uint16_t>(done + moved);
    }
    return static_cast<int16_t>(done);
}

int16_t FileWrite(int16_t handle, const void* buffer, uint16_t count) {
    int fd = FdOf(handle);
    if (fd < 0) return Fail(FileOperation::Write, EBADF);
    if (count == 0) return 0;
    ssize_t moved = Request([&] { return SysWrite(fd, buffer, count); });
    if (moved == count) return static_cast<int16_t>(count);
    return WriteRest(handle, fd, static_cast<const char*>(buffer), count, moved);
}

namespace {

// FileClose of a valid handle; `locksLetGo`: the open holds no lock any more,
// so the close needs no unlock before it.
int16_t ReleaseHandle(int16_t handle, bool locksLetGo) {
    FileCachedTransfers(handle);
    off_t size = 0;
    int prepared = TakePrepared(handle, &size);
    if (prepared >= 0) close(prepared);
    int fd = handleFds[handle];
    handleFds[handle] = -1;
    handleDirect[handle] = false;
    sharedOpens[handle] = SharedOpen{};
    int result = locksLetGo ? Request([fd] { return close(fd); }) : CloseReleasingLocks(fd);
    if (result != 0 && errno != EINTR && errno != EBADFD) return Fail(FileOperation::Close, errno);
    return 0;
}

}  // namespace

int16_t FileClose(int16_t handle) {
    if (FdOf(handle) < 0) return Fail(FileOperation::Close, EBADF);
    return ReleaseHandle(handle, false);
}

int16_t FileDelete(const char* name) {
    int fd = OpenWithPresence(name, O_RDWR, F_WRLCK, FileOperation::Delete);
    if (fd < 0) return -1;
    int result = Request([name] { return unlink(name); });
    int err = errno;
    CloseReleasingLocks(fd);
    if (result != 0) return Fail(FileOperation::Delete, err);
    return 0;
}

int16_t FileCreateNew(const char* name) {
    int fd = Request([name] { return OpenInShare(name, O_RDWR | O_CREAT | O_EXCL, FileOperation::Create); });
    if (fd < 0) return -1;
    return Register(fd);
}

int16_t FileOpenReadOnly(const char* name) {
    int fd = OpenWithPresence(name, O_RDONLY, F_RDLCK, FileOperation::Open);
    if (fd < 0) return -1;
    return Register(fd);
}

const char* FileRefusal() { return refusal[0] != '\0' && lastError == refusalNumber ? refusal : ""; }

bool FileHeldByAnother() { return heldByAnother && lastError == kRefused; }

int16_t FileRename(const char* from, const char* to) {
    if (Request([from, to] { return rename(from, to); }) != 0) return Fail(FileOperation::Create, errno);
    return 0;
}

int16_t FileExists(const char* name) {
    struct stat file {};
    if (Request([name, &file] { return lstat(name, &file); }) == 0) return 1;
    if (errno == ENOENT) return 0;
    return Fail(FileOperation::Open, errno);
}

void FileListDirectory() {
    DIR* directory = opendir(".");
    if (directory == nullptr) return;
    while (readdir(directory) != nullptr) {
    }
    closedir(directory);
}

int16_t FileChangeDirectory(const char* path) {
    shareOnSmb = -1;
    if (chdir(path) == 0) return 0;
    int err = errno;
    struct stat named {};
    if (err == ENOTDIR && stat(path, &named) == 0 && !S_ISDIR(named.st_mode)) {
        return Refuse(TranslateErrno(FileOperation::Open, err), "%s is not a directory", path);
    }
    return Fail(FileOperation::Open, err);
}

// The fd of `handle` and its current position, or false with lastError set.
static bool HandlePosition(int16_t handle, FileOperation operation, int* fd, off_t* position) {
    *fd = FdOf(handle);
    *position = *fd < 0 ? -1 : lseek(*fd, 0, SEEK_CUR);
    if (*position >= 0) return true;
    Fail(operation, *fd < 0 ? EBADF : errno);
    return false;
}

int16_t FileTryLock(int16_t handle, int32_t length) {
    int fd;
    off_t position;
    if (!HandlePosition(handle, FileOperation::Lock, &fd, &position)) return -1;
    bool locked = TakeLock(fd, F_WRLCK, position, length);
    int err = errno;
    if (!locked && (Dead(handle, err) || StaleOnSmb(handle, err))) {
        // A new open, then the attempt again: no transaction has begun.
        if (StaleOnSmb(handle, err)) ReviveOnSmb(fd);
        else if (!ReopenShared(handle)) return kLockNoAnswer;
        locked = TakeLock(handleFds[handle], F_WRLCK, position, length);
        err = errno;
        if (!locked && StaleOnSmb(handle, err)) return kLockNoAnswer;
    }
    if (locked) {
        sharedOpens[handle].locking = true;
        return 0;
    }
    if (err == EAGAIN || err == EACCES) return kLockHeld;
    if (NoAnswer(err)) return kLockNoAnswer;
    return Fail(FileOperation::Lock, err);
}

bool FileLockLost(int16_t handle) {
    if (handle < 0 || handle >= kMaxHandles || !lockLost[handle]) return false;
    lockLost[handle] = false;
    return true;
}

// The kernel's SMB client answers F_OFD_GETLK from its own open files and
// says "unlocked" for a lock held through another open on the same client,
// while the server refuses that very range. There the question is put to
// the server: a read lock through an open of its own, let go at once.
// With record locks (ShareOnSmb) the client asks the server itself, and a
// probe's own open could not be closed without letting go of the
// process's locks on the file.
static bool ProbeByAttempt(int fd) { return !ShareOnSmb() && OnSmb(fd); }

static int ProbeAttempt(int fd, off_t position, int32_t length, bool* held) {
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int probe = open(path, O_RDONLY | O_CLOEXEC);
    if (probe < 0) return -1;
    struct flock range = Range(F_RDLCK, position, length);
    int result = LockRequest(probe, F_OFD_SETLK, &range);
    int err = errno;
    if (result == 0) {
        range = Range(F_UNLCK, position, length);
        LockRequest(probe, F_OFD_SETLK, &range);
    }
    close(probe);  // lets go of whatever it still holds
    *held = result != 0 && (err == EAGAIN || err == EACCES);
    errno = err;
    return result == 0 || *held ? 0 : -1;
}

int16_t FileCloseAndDelete(int16_t handle, const char* name) {
    int fd = FdOf(handle);
    if (fd < 0) return Fail(FileOperation::Close, EBADF);
    bool othersPresent = false;
    bool letGo = false;
    // Where the client's answer may miss another open's lock (an SMB mount
    // without record locks), the delete itself asks the server.
    if (!(sharedOpens[handle].smb && !ShareOnSmb()) && SetLock(fd, F_UNLCK, 0, 0)) {
        letGo = true;
        struct flock range = Range(F_WRLCK, kPresenceOffset, 1);
        othersPresent = LockRequest(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
    }
    ReleaseHandle(handle, letGo);
    if (!othersPresent) return FileDelete(name);
    Fail(FileOperation::Lock, EAGAIN);
    heldByAnother = true;
    return -1;
}

int16_t FileLockHolder(int16_t handle, int32_t length) {
    int fd;
    off_t position;
    if (!HandlePosition(handle, FileOperation::Lock, &fd, &position)) return -1;
    struct flock range = Range(F_WRLCK, position, length);
    bool held = false;
    if (ProbeByAttempt(fd)) {
        if (ProbeAttempt(fd, position, length, &held) == 0) return held ? kLockHeld : 0;
    } else if (LockRequest(fd, F_OFD_GETLK, &range) == 0) {
        return range.l_type == F_UNLCK ? 0 : kLockHeld;
    }
    int err = errno;
    if (StaleOnSmb(handle, err)) ReviveOnSmb(fd);
    if (NoAnswer(err) || StaleOnSmb(handle, err) || (Dead(handle, err) && ReopenShared(handle))) return kLockNoAnswer;
    return Fail(FileOperation::Lock, err);
}

int16_t FileUnlock(int16_t handle, int32_t length) {
    int fd;
    off_t position;
    if (!HandlePosition(handle, FileOperation::Unlock, &fd, &position)) return -1;
    if (SetLock(fd, F_UNLCK, position, length)) {
        sharedOpens[handle].locking = false;
        return 0;
    }
    int err = errno;
    // Nothing is left to let go when the link to the server has gone (the
    // server drops a lost client's locks) or the open died with it (made
    // again here, or else by the next request that meets it dead).
    if (StaleOnSmb(handle, err)) ReviveOnSmb(fd);
    if (NoAnswer(err) || StaleOnSmb(handle, err) || (Dead(handle, err) && (ReopenShared(handle), true))) {
        sharedOpens[handle].locking = false;
        return 0;
    }
    return Fail(FileOperation::Unlock, err);
}

// Where the count of reconnects cannot be read, an open is known to be old
// only from a lock request the client refuses with EBADF: one on a byte
// nobody else locks, let go at once.
static bool SmbOpenStale(int fd) {
    struct flock range = Range(F_RDLCK, kPresenceOffset + 1, 1);
    if (LockRequest(fd, F_OFD_SETLK, &range) == 0) {
        range = Range(F_UNLCK, kPresenceOffset + 1, 1);
        LockRequest(fd, F_OFD_SETLK, &range);
        return false;
    }
    return errno == EBADF;
}

int16_t FileKeepPresence(int16_t handle) {
    int fd = FdOf(handle);
    if (fd < 0) return Fail(FileOperation::Lock, EBADF);
    SharedOpen& open = sharedOpens[handle];
    if (!open.smb || !open.reopenable || open.locking) return 0;
    uint64_t reconnects = 0;
    if (!SmbReconnects(&reconnects)) {
        open.retake = open.retake || SmbOpenStale(fd);
    } else if (reconnects != open.reconnectsSeen) {
        open.reconnectsSeen = reconnects;
        open.retake = true;
    }
    if (!open.retake) return 0;
    // The name must still denote this open's file: another station may have
    // made the file anew while this one held nothing.
    struct stat opened {}, named {};
    if (Request([&] { return fstat(fd, &opened); }) != 0) {
        return NoAnswer(errno) ? kLockNoAnswer : Fail(FileOperation::Open, errno);
    }
    if (Request([&] { return lstat(open.name, &named); }) != 0) {
        if (errno != ENOENT) return NoAnswer(errno) ? kLockNoAnswer : Fail(FileOperation::Open, errno);
        named = {};
    }
    if (opened.st_nlink == 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        return Refuse(2, "%s is no longer this station's file: the file server lost its locks meanwhile", open.name);
    }
    ReviveOnSmb(fd);
    // The client sends the locks it lists as it opens the file again, and
    // drops any failure of that: the presence lock is asked for here again.
    // One more shared lock of the same open on the byte changes nothing for
    // the others, and the close lets go of all. (Not PresenceLock: its undo
    // of a refusal would let go of the byte this open may still hold.)
    if (!SetLock(fd, F_RDLCK, kPresenceOffset, 1)) {
        int err = errno;
        if (err == EAGAIN || err == EACCES) return kLockHeld;
        if (NoAnswer(err) || err == EBADF) return kLockNoAnswer;
        return Fail(FileOperation::Lock, err);
    }
    open.retake = false;
    return kPresenceRetaken;
}

bool FileLocksMayLapse() { return ShareOnSmb(); }

int16_t FileInUse(const char* name) {
    int fd = OpenWithPresence(name, O_RDWR, F_WRLCK, FileOperation::Open);
    if (fd >= 0) {
        CloseReleasingLocks(fd);
        return 0;
    }
    return FileHeldByAnother() ? 1 : -1;
}

// Direct transfers come from a second open of the same file with O_DIRECT,
// made through /proc/self/fd: the flag then travels with the open to the
// file system, and with it to the server of a network file system (a
// GlusterFS brick opens its copy with O_DIRECT too, so its disk's rules
// apply). An O_DIRECT set later with fcntl never reaches the server.
//
// No O_DSYNC: a direct write that the file system delivers to the server
// before it returns is what a user's own direct writes are (fio
// --direct=1), and a synchronous one costs the server a sync per write as
// well (GlusterFS: pwrite, fsync and fdatasync at the brick for each write
// through a reopen with O_DSYNC). Where the client gathers direct writes
// instead, FileDirectWritesGathered says so.
//
// The probe reads where the file holds the bytes, into a buffer of its own;
// a direct read is held to the same sizes and alignment as a direct write.
// Only a file too short for a record is probed with a write of the record
// the run writes first anyway.
void FilePrepareDirectTransfers(int16_t handle, const void* buffer, uint16_t count, bool writing) {
    off_t size = 0;
    int earlier = TakePrepared(handle, &size);
    if (earlier >= 0) close(earlier);
    int fd = FdOf(handle);
    if (fd < 0 || (handle < kMaxHandles && cachedFds[handle] >= 0)) return;
    int direct = OpenDirect(fd, &size);
    if (direct < 0) return;
    // Made now, before the run's start second: a probe in it delays the
    // run's first transfer. Where it wrote, at a thousand stations writing
    // at once, the stations after the first of each client began their runs
    // 0.17-0.22 s into the second instead of some 0.01 s. One that fails is
    // made again at the start.
    uint16_t probed = 0;
    if (count > 0) {
        ssize_t moved = Probe(direct, buffer, count, writing, size);
        if (moved >= 0) probed = count;
        if (writing && moved > size) size = moved;
    }
    preparedFds[handle] = direct;
    preparedSizes[handle] = size;
    preparedProbes[handle] = probed;
    preparedWriting[handle] = writing;
}

int16_t FileDirectTransfers(int16_t handle, void* buffer, uint16_t count, bool writing) {
    FileCachedTransfers(handle);
    off_t size = 0;
    uint16_t probed = 0;
    int direct = TakePrepared(handle, &size, &probed, writing);
    int fd = FdOf(handle);
    off_t position = fd < 0 ? -1 : lseek(fd, 0, SEEK_CUR);
    // Any count fits the probe; only a regular file has a cache to bypass.
    if (fd < 0 || count == 0 || position < 0) {
        if (direct >= 0) close(direct);
        return 0;
    }
    if (direct < 0) direct = OpenDirect(fd, &size);
    if (direct < 0) return 0;
    ssize_t moved = probed == count ? 0 : Probe(direct, buffer, count, writing, size);
    // A refusal is EINVAL; any other failure the run meets again itself.
    if (moved < 0 || lseek(direct, position, SEEK_SET) != position) {
        close(direct);
        return 0;
    }
    cachedFds[handle] = fd;
    handleFds[handle] = direct;
    return 1;
}

// A GlusterFS client lists the translators of its graph in the virtual
// directory .meta/graphs/active at the root of its mount. Write-behind
// (on by default; off on a volume set up for coherence) acknowledges a
// direct write before the brick has it and merges sequential ones: 1000
// direct writes of 4096 bytes arrived as 80 writes at the brick. Other file
// systems measured (tmpfs, ext4, a GlusterFS volume without write-behind)
// deliver each direct write before it returns.
int16_t FileDirectWritesGathered(int16_t handle) {
    int fd = FdOf(handle);
    struct statfs fileSystem {};
    if (fd < 0 || fstatfs(fd, &fileSystem) != 0 || fileSystem.f_type != kFuseMagic) return 0;
    char path[40];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    MountFacts mount;
    int16_t earlierError = lastError;  // not a failure of the program's: nothing to record
    bool known = MountOf(path, &mount);
    lastError = earlierError;
    if (!known || mount.type != "fuse.glusterfs") return 0;
    DIR* graph = opendir((mount.mountPoint + "/.meta/graphs/active").c_str());
    if (graph == nullptr) return 0;
    int16_t gathered = 0;
    constexpr const char kWriteBehind[] = "-write-behind";
    constexpr size_t kSuffix = sizeof kWriteBehind - 1;
    while (struct dirent* entry = readdir(graph)) {
        size_t length = strlen(entry->d_name);
        if (length > kSuffix && strcmp(entry->d_name + length - kSuffix, kWriteBehind) == 0) gathered = 1;
    }
    closedir(graph);
    return gathered;
}

void FileCachedTransfers(int16_t handle) {
    if (handle < 0 || handle >= kMaxHandles || cachedFds[handle] < 0) return;
    int direct = handleFds[handle];
    off_t position = lseek(direct, 0, SEEK_CUR);
    handleFds[handle] = cachedFds[handle];
    cachedFds[handle] = -1;
    if (position >= 0) lseek(handleFds[handle], position, SEEK_SET);
    close(direct);
}

// A file that is no regular file (a FIFO, say) keeps no data to flush or
// drop: EINVAL and ESPIPE say so.
int16_t FileFlushData(int16_t handle) {
    int fd = FdOf(handle);
    if (fd < 0) return Fail(FileOperation::Flush, EBADF);
    if (fdatasync(fd) != 0 && errno != EINVAL) return Fail(FileOperation::Flush, errno);
    return 0;
}

int16_t FileDropCachedData(int16_t handle) {
    if (FileFlushData(handle) != 0) return -1;
    int err = posix_fadvise(FdOf(handle), 0, 0, POSIX_FADV_DONTNEED);
    return err == 0 || err == ESPIPE ? 0 : Fail(FileOperation::Flush, err);
}

// The file open on `fd`, opened again: through /proc so that it is the same
// file whatever its name denotes by now.
static int Reopen(int fd, int flags) {
    char path[32];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return open(path, flags | O_RDONLY | O_CLOEXEC);
}

int16_t FileOpenUncachedReader(int16_t handle) {
    int fd = FdOf(handle);
    if (fd < 0) return Fail(FileOperation::Open, EBADF);
    // A file system without direct transfers at all may refuse the open.
    bool direct = true;
    int reader = Reopen(fd, O_DIRECT);
    if (reader < 0 && errno == EINVAL) {
        direct = false;
        reader = Reopen(fd, 0);
    }
    if (reader < 0) return Fail(FileOperation::Open, errno);
    int16_t registered = Register(reader);
    if (registered >= 0) {
        handleDirect[registered] = direct;
        handleFresh[registered] = true;
    }
    return registered;
}

// A read of `count` bytes at `position`, in as many requests as it takes;
// `tried`: the first request was made, with the answer `first`.
__attribute__((noinline)) static int16_t ReadAtRest(int16_t handle, int fd, int32_t position, char* at,
                                                    uint16_t count, bool tried, ssize_t first) {
    uint16_t done = 0;
    bool sizeAsked = false;
    for (bool given = tried; done < count; given = false) {
        ssize_t moved = first;
        if (!given) {
            DropCachedPages(handle, fd);
            moved = Request([&] { return SysReadAt(fd, at + done, count - done, position + done); });
        }
        if (moved < 0) {
            if (errno == EINTR && PendingTermination() == 0) continue;
            // A direct read refused for its size or alignment: from now on
            // this reader reads through an ordinary descriptor. The refused
            // descriptor may report the error again at its close; nothing
            // was written through it.
            if (errno == EINVAL && handleDirect[handle]) {
                int plain = Reopen(fd, 0);
                if (plain < 0) return Fail(FileOperation::Read, errno);
                close(fd);
                fd = plain;
                handleFds[handle] = plain;
                handleDirect[handle] = false;
                continue;
            }
            if (done > 0) break;
            return Fail(FileOperation::Read, errno);
        }
        if (moved == 0 && !sizeAsked && RefreshedSize(handle, fd)) {
            sizeAsked = true;
            continue;
        }
        if (moved == 0) break;
        done = static_cast<uint16_t>(done + moved);
    }
    return static_cast<int16_t>(done);
}

int16_t FileReadAt(int16_t handle, int32_t position, void* buffer, uint16_t count) {
    int fd = FdOf(handle);
    if (fd < 0 || position < 0) return Fail(FileOperation::Read, fd < 0 ? EBADF : EINVAL);
    char* at = static_cast<char*>(buffer);
    if (count == 0 || handleFresh[handle]) return ReadAtRest(handle, fd, position, at, count, false, 0);
    ssize_t moved = Request([&] { return SysReadAt(fd, at, count, position); });
    if (moved == count) return static_cast<int16_t>(count);
    return ReadAtRest(handle, fd, position, at, count, true, moved);
}

// Through the one open of the shared directory (OpenInShare): no link, only
// a regular file, never waiting. A file this call creates gets the shared
// mode whatever the umask, so that every user of the share can append to it.
int16_t FileOpenPlain(const char* name, bool forWriting) {
    int fd = -1;
    if (forWriting) {
        fd = Request([&] { return OpenInShare(name, O_RDWR | O_CREAT | O_EXCL, FileOperation::Create); });
        if (fd < 0 && errno != EEXIST) return -1;
    }
    if (fd < 0) fd = Request([&] { return OpenInShare(name, forWriting ? O_RDWR : O_RDONLY, FileOperation::Open); });
    if (fd < 0) return -1;
    return Register(fd);
}

int64_t FileLength(int16_t handle) {
    int fd = FdOf(handle);
    if (fd < 0) return Fail(FileOperation::Seek, EBADF);
    // Asked of the server: the cifs client answers fstat from attributes
    // it keeps for a second, even under a lock, and an append placed at a
    // length from before another host's would write over that host's line.
    struct statx fresh {};
    if (Request([&] { return statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &fresh); }) == 0 &&
        (fresh.stx_mask & STATX_SIZE) != 0) {
        return static_cast<int64_t>(fresh.stx_size);
    }
    struct stat file {};
    if (Request([&] { return fstat(fd, &file); }) != 0) return Fail(FileOperation::Seek, errno);
    return file.st_size;
}

// The rest of a positioned write whose first attempt (`moved`) was not the
// whole record (see WriteRest).
__attribute__((noinline)) static int16_t WriteAtRest(int fd, int32_t position, const char* at, uint16_t count,
                                                     ssize_t moved) {
    uint16_t done = 0;
    for (bool first = true; done < count; first = false) {
        if (!first) moved = Request([&] { return SysWriteAt(fd, at + done, count - done, position + done); });
        if (moved < 0 && errno == EINTR && PendingTermination() == 0) continue;
        if (moved <= 0) {
            if (done > 0) break;
            lastError = TranslateErrno(FileOperation::Write, moved < 0 ? errno : 0, moved == 0);
            return -1;
        }
        done = static_cast<uint16_t>(done + moved);
    }
    return static_cast<int16_t>(done);
}

int16_t FileWriteAt(int16_t handle, int32_t position, const void* buffer, uint16_t count) {
    int fd = FdOf(handle);
    if (fd < 0 || position < 0) return Fail(FileOperation::Write, fd < 0 ? EBADF : EINVAL);
    if (count == 0) return 0;
    ssize_t moved = Request([&] { return SysWriteAt(fd, buffer, count, position); });
    if (moved == count) return static_cast<int16_t>(count);
    return WriteAtRest(fd, position, static_cast<const char*>(buffer), count, moved);
}

int16_t FileStillNamed(int16_t handle, const char* name, int64_t* length) {
    int fd = FdOf(handle);
    if (fd < 0) return Fail(FileOperation::Open, EBADF);
    // The open file's attributes asked of the server (as FileLength asks
    // for its size); of the name only the file it leads to counts.
    struct statx opened {}, named {};
    const unsigned wanted = STATX_INO | STATX_NLINK | STATX_SIZE;
    if (Request([&] { return statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, wanted, &opened); }) != 0 ||
        (opened.stx_mask & wanted) != wanted) {
        struct stat file {};
        if (Request([&] { return fstat(fd, &file); }) != 0) return Fail(FileOperation::Open, errno);
        opened.stx_dev_major = major(file.st_dev);
        opened.stx_dev_minor = minor(file.st_dev);
        opened.stx_ino = file.st_ino;
        opened.stx_nlink = static_cast<uint32_t>(file.st_nlink);
        opened.stx_size = static_cast<uint64_t>(file.st_size);
    }
    if (Request([&] { return statx(AT_FDCWD, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_INO, &named); }) != 0) {
        return errno == ENOENT ? 0 : Fail(FileOperation::Open, errno);
    }
    const bool same = opened.stx_nlink > 0 && opened.stx_dev_major == named.stx_dev_major &&
                      opened.stx_dev_minor == named.stx_dev_minor && opened.stx_ino == named.stx_ino;
    if (same && length != nullptr) *length = static_cast<int64_t>(opened.stx_size);
    return same ? 1 : 0;
}

// The data go to the server first (a network client would otherwise give
// the time it cached the write, or the server would stamp the write later,
// at a flush of its choosing); the attributes read afterwards carry the
// modification time the server set.
int16_t FileServerTime(int16_t handle, int64_t* microseconds) {
    int fd = FdOf(handle);
    if (fd < 0) return Fail(FileOperation::Flush, EBADF);
    if (Request([fd] { return fdatasync(fd); }) != 0 && errno != EINVAL) return Fail(FileOperation::Flush, errno);
    // Asked of the server: a client may answer fstat from attributes it
    // keeps for a while (the cifs client for a second), and a time stamp
    // from before this change would put the server's clock that far back.
    struct statx fresh {};
    if (Request([&] { return statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_MTIME, &fresh); }) == 0 &&
        (fresh.stx_mask & STATX_MTIME) != 0) {
        *microseconds = static_cast<int64_t>(fresh.stx_mtime.tv_sec) * 1000000 + fresh.stx_mtime.tv_nsec / 1000;
        return 0;
    }
    struct stat file {};
    if (Request([&] { return fstat(fd, &file); }) != 0) return Fail(FileOperation::Flush, errno);
    *microseconds = static_cast<int64_t>(file.st_mtim.tv_sec) * 1000000 + file.st_mtim.tv_nsec / 1000;
    return 0;
}
