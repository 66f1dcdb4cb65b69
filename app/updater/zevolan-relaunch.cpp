// zevolan-relaunch PID PATH: waits for the process PID to end, then becomes the program at PATH.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Waits without a time limit: the old program may take its time to quit.
void waitForExit(pid_t pid)
{
#ifdef SYS_pidfd_open
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        struct pollfd entry {
            fd, POLLIN, 0
        };
        while (::poll(&entry, 1, -1) < 0 && errno == EINTR) { }
        ::close(fd);
        return;
    }
#endif
    while (::kill(pid, 0) == 0 || errno == EPERM)
        ::usleep(100000);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: zevolan-relaunch PID PATH\n");
        return 2;
    }
    char* end = nullptr;
    const long pid = std::strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != 0 || pid <= 0 || argv[2][0] != '/') {
        std::fprintf(stderr, "usage: zevolan-relaunch PID PATH\n");
        return 2;
    }
    waitForExit(pid_t(pid));
    char* const arguments[] = { argv[2], nullptr };
    ::execv(argv[2], arguments);
    std::perror("zevolan-relaunch: execv");
    return 1;
}
