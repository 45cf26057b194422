// Running another program on pipes: its input written and its output read
// as each is ready (poll), so that neither side waits on a full pipe.
#include "platform/Command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Forks a child with its standard input and output on two pipes, feeds and drains them in one poll
// loop until the output ends, then reaps the child and returns its exit status, or -1. ReplaceFile
// stands apart: it writes the whole text to a temporary file and renames that over the path, so a
// failed write leaves the old file as it was.
int RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
               std::string* output) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return -1;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return -1;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        execvp(argv[0], argv.data());
        // 127 and 126 follow the shell's convention, and the caller receives them like any exit
        // status of the program.
        _exit(errno == ENOENT ? 127 : 126);
    }
    // While the parent kept its copy of the output's write end, read would never report the end of
    // the output.
    close(toChild[0]);
    close(fromChild[1]);
    if (pid < 0) {
        close(toChild[1]);
        close(fromChild[0]);
        return -1;
    }
    // A child that ends without reading all its input must not end us.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    size_t written = 0;
    int in = toChild[1];
    if (input.empty()) {
        close(in);
        in = -1;
    }
    output->clear();
    char chunk[65536];
    for (;;) {
        struct pollfd fds[2] = {{fromChild[0], POLLIN, 0}, {in, POLLOUT, 0}};
        if (poll(fds, in >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (in >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            ssize_t moved = write(in, input.data() + written, input.size() - written);
            if (moved > 0) written += static_cast<size_t>(moved);
            // A failed write, such as EPIPE, counts as all written: the rest of the input is
            // dropped, but the output is still read to its end.
            if (moved < 0 && errno != EINTR && errno != EAGAIN) written = input.size();
            if (written >= input.size()) {
                close(in);
                in = -1;
            }
        }
        // POLLHUP can arrive with bytes still in the pipe, so only a read of 0 or an error ends
        // the loop.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t moved = read(fromChild[0], chunk, sizeof chunk);
            if (moved > 0) {
                output->append(chunk, static_cast<size_t>(moved));
            } else if (moved == 0 || errno != EINTR) {
                break;
            }
        }
    }
    if (in >= 0) close(in);
    close(fromChild[0]);
    sigaction(SIGPIPE, &previous, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ReplaceFile(const std::string& path, const std::string& text, std::string* error) {
    // Beside the target, so that rename stays within one file system: "a.txt" in process 42 gives
    // "a.txt.tmp42".
    std::string temporary = path + ".tmp" + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t moved = write(fd, text.data() + done, text.size() - done);
        if (moved < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so it is reported as a full disk.
        if (moved <= 0) {
            *error = strerror(moved < 0 ? errno : ENOSPC);
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        done += static_cast<size_t>(moved);
    }
    // close may report a delayed write error, so it comes before the rename.
    if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
        *error = strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
