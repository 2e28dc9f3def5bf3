#include "os/tool_os.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace status_host::os {

bool UseTerminal(std::FILE* out) {
    return ::isatty(::fileno(out)) == 1;
}

size_t TerminalColumns(std::FILE* out) {
    winsize size{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0) {
        return size.ws_col;
    }
    return 0;
}

}  // namespace status_host::os
