// status-statvfs PATH: the helper that GetDiskFreeSpaceExW starts for each
// path, so that a statvfs that never returns holds this small process and
// not the caller. Standard input is a socket to the caller: it first says
// it is ready (one byte), then answers each byte that comes with one
// VolumeAnswer. It ends when the caller closes the
// socket (or has gone) and after kIdleLimitMs with nothing asked.
#include "kernel32/volume_answer.h"

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kIdleLimitMs = 10000;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const char* path = argv[1];
    // Ready: the caller's wait for an answer counts from here, not from the start.
    const char ready = 1;
    if (::send(STDIN_FILENO, &ready, 1, MSG_NOSIGNAL) != 1) {
        return 0;
    }
    for (;;) {
        pollfd request{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&request, 1, kIdleLimitMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        char byte = 0;
        if (ready <= 0 || ::recv(STDIN_FILENO, &byte, 1, 0) != 1) {
            return 0;
        }
        platform::VolumeAnswer answer;
        if (::statvfs(path, &answer.volume) != 0) {
            answer.error = errno;
        }
        if (::send(STDIN_FILENO, &answer, sizeof answer, MSG_NOSIGNAL) !=
            static_cast<ssize_t>(sizeof answer)) {
            return 0;
        }
    }
}
