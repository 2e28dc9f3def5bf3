// Runs bench/psutil_readings.py (Debian's python3-psutil) with fixed arguments,
// without a shell, and returns its "name microseconds" lines.
#pragma once

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

inline std::map<std::string, double> PsutilFigures(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"/usr/bin/python3", STATUS_SOURCE_DIR "/bench/psutil_readings.py"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; spawned == 0 && (n = ::read(output[0], buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(output[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("psutil_readings.py failed (is python3-psutil installed?)");
    }
    std::map<std::string, double> figures;
    std::istringstream lines(text);
    std::string name;
    double microseconds = 0;
    while (lines >> name >> microseconds) {
        figures[name] = microseconds;
    }
    return figures;
}

}  // namespace bench
