// A slow file server for one station's test file, on a real regular file:
// preloaded into a station (LD_PRELOAD), it holds back the station's writes
// (through write(2) or syscall(2)) to a test file "VX$TEST.nnn" while the
// file of that name in the directory NPTEST_PACE_DIR says so. Every other write goes straight through, as do
// all writes when NPTEST_PACE_DIR is not set. The tests write the file:
//
//   hold               every write waits until the file says otherwise
//   CHUNK PAUSE        a write of n bytes first sleeps n / CHUNK times PAUSE
//                      seconds: CHUNK bytes every PAUSE seconds
//   allow BYTES TAG    BYTES more bytes pass (counted from the moment the
//                      line changed, TAG telling one grant from the next),
//                      then writes wait again
//
// A wait ends early on a signal the station handles: the write fails with
// EINTR, as a write into a full pipe would.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using WriteCall = ssize_t (*)(int, const void*, size_t);

char lastLine[128] = "";  // the grant last seen, for "allow"
size_t allowedUsed = 0;   // bytes written under it

// The signal mask the write was called with; Pace blocks every signal
// between its sleeps, so that one arriving while it reads its control file
// stays pending and ends the next sleep instead of being missed.
sigset_t callerMask;

// Sleeps `seconds` with the caller's mask; false when a signal came first
// (or was pending from before the sleep).
bool Sleep(double seconds) {
    struct timespec span {};
    span.tv_sec = static_cast<time_t>(seconds);
    span.tv_nsec = static_cast<long>((seconds - static_cast<double>(span.tv_sec)) * 1e9);
    return ppoll(nullptr, 0, &span, &callerMask) == 0;
}

bool ReadLine(const char* dir, const char* name, char* line, size_t size) {
    char path[4200];
    snprintf(path, sizeof path, "%s/%s", dir, name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t length = read(fd, line, size - 1);
    close(fd);
    if (length < 0) return false;
    line[length] = '\0';
    return true;
}

bool PaceBlocked(const char* dir, const char* name, size_t count);

// False when the write is to fail with EINTR.
bool Pace(const char* dir, const char* name, size_t count) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &callerMask);
    bool go = PaceBlocked(dir, name, count);
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
    return go;
}

bool PaceBlocked(const char* dir, const char* name, size_t count) {
    for (;;) {
        char line[128];
        if (!ReadLine(dir, name, line, sizeof line)) return true;
        double chunk = 0, pause = 0;
        size_t bytes = 0;
        if (strncmp(line, "allow ", 6) == 0 && sscanf(line + 6, "%zu", &bytes) == 1) {
            if (strcmp(line, lastLine) != 0) {
                snprintf(lastLine, sizeof lastLine, "%s", line);
                allowedUsed = 0;
            }
            if (allowedUsed + count <= bytes) {
                allowedUsed += count;
                return true;
            }
        } else if (sscanf(line, "%lf %lf", &chunk, &pause) == 2 && chunk > 0) {
            return pause <= 0 || Sleep(static_cast<double>(count) / chunk * pause);
        } else if (strncmp(line, "hold", 4) != 0) {
            return true;
        }
        if (!Sleep(0.01)) return false;
    }
}

// True when the write is to go on, false when it is to fail with EINTR.
bool PaceWrite(int fd, size_t count) {
    const char* dir = getenv("NPTEST_PACE_DIR");
    if (dir == nullptr || fd <= 2) return true;
    char link[40], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return true;
    target[length] = '\0';
    const char* name = strrchr(target, '/');
    name = name != nullptr ? name + 1 : target;
    return strncmp(name, "VX$TEST.", 8) != 0 || Pace(dir, name, count);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buffer, size_t count) {
    static WriteCall next = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
    if (!PaceWrite(fd, count)) {
        errno = EINTR;
        return -1;
    }
    return next(fd, buffer, count);
}

// The station makes its transfers through syscall(2), by number, where a
// library interposes it (it calls the kernel in place otherwise).
extern "C" long syscall(long number, ...) {
    using SyscallCall = long (*)(long, ...);
    static SyscallCall next = reinterpret_cast<SyscallCall>(dlsym(RTLD_NEXT, "syscall"));
    va_list arguments;
    va_start(arguments, number);
    long a[6];
    for (long& argument : a) argument = va_arg(arguments, long);
    va_end(arguments);
    if (number == SYS_write && !PaceWrite(static_cast<int>(a[0]), static_cast<size_t>(a[2]))) {
        errno = EINTR;
        return -1;
    }
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
