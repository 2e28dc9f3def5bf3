// Test child of the live tests: `<name> <parked threads> <spin|idle>`. Starts
// the parked threads, writes one byte to standard output once they run, then
// spins or waits on the main thread until standard input reaches end of file
// (the test ended it, or the test process died). Tests run it, or copies of it
// under names of their own.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const int parked = argc > 1 ? std::atoi(argv[1]) : 0;
    const bool spin = argc > 2 && std::strcmp(argv[2], "spin") == 0;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < parked; ++i) {
        threads.emplace_back([&done] {
            while (!done.load()) {
                ::usleep(20000);
            }
        });
    }
    // Tells the parent that every thread is running.
    const char ready = 'r';
    if (::write(STDOUT_FILENO, &ready, 1) != 1) {
        return 1;
    }
    volatile unsigned long long work = 0;
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, spin ? 0 : 200) > 0) {
            char byte;
            if (::read(STDIN_FILENO, &byte, 1) <= 0) {
                break;
            }
        }
        if (spin) {
            for (int i = 0; i < 1000000; ++i) {
                work = work + 1;
            }
        }
    }
    done = true;
    for (auto& thread : threads) {
        thread.join();
    }
    return 0;
}
