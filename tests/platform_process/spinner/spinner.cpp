// Test child: `status_test_spinner <extra threads> <spin|idle>`. Starts the
// extra threads, which block, then spins (or waits) on the main thread until
// standard input reaches end of file, then exits.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const int extra = argc > 1 ? std::atoi(argv[1]) : 0;
    const bool spin = argc > 2 && std::string(argv[2]) == "spin";
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < extra; ++i) {
        threads.emplace_back([&done] {
            while (!done.load()) {
                ::usleep(10000);
            }
        });
    }
    volatile unsigned long long work = 0;
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, spin ? 0 : 100) > 0) {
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
