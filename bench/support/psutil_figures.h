// Runs bench/psutil_readings.py (Debian's python3-psutil) with fixed arguments,
// without a shell, and returns its "name microseconds" lines.
#pragma once

#include "spawned_child.h"

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>

namespace bench {

inline std::map<std::string, double> PsutilFigures(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"/usr/bin/python3", STATUS_SOURCE_DIR "/bench/psutil_readings.py"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    const PipedChild child = SpawnWithOutputPipe(std::move(words));
    const std::string text = child.pid != -1 ? ReadToEnd(child.output) : std::string();
    int status = 0;
    if (child.pid == -1 || ::waitpid(child.pid, &status, 0) != child.pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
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
