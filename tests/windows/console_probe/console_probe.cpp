// console_probe PROGRAM [ARGUMENT...]: sets this console's output code page to
// 850 and turns its output's virtual-terminal processing off, runs PROGRAM in
// the same console, and reports on it which code page and output mode PROGRAM
// left behind: "console_probe: exit N, code page 850 before, M after, mode A
// before, B after". Exit code: PROGRAM's, or 100 when there is no console or
// it cannot start.
#include <windows.h>
#include <shellapi.h>  // left out of windows.h by WIN32_LEAN_AND_MEAN

#include <cstdio>
#include <string>

namespace {

constexpr UINT kStartCodePage = 850;

void Report(const char* text) {
    DWORD written = 0;
    WriteConsoleA(GetStdHandle(STD_OUTPUT_HANDLE), text,
                  static_cast<DWORD>(std::char_traits<char>::length(text)), &written, nullptr);
}

}  // namespace

int main() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (arguments == nullptr || count < 2 || !GetConsoleMode(output, &mode)) {
        std::fputs("console_probe: needs a console and a program to run\n", stderr);
        return 100;
    }
    std::wstring commandLine;
    for (int i = 1; i < count; ++i) {
        commandLine += (i > 1 ? L" \"" : L"\"") + std::wstring(arguments[i]) + L"\"";
    }
    LocalFree(arguments);
    if (!SetConsoleOutputCP(kStartCodePage)) {
        Report("console_probe: SetConsoleOutputCP(850) failed\n");
        return 100;
    }
    // Off, so that a program that turns it on and leaves it on shows.
    const DWORD startMode = mode & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    if (!SetConsoleMode(output, startMode)) {
        Report("console_probe: SetConsoleMode failed\n");
        return 100;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        Report("console_probe: the program did not start\n");
        return 100;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 100;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    DWORD endMode = 0;
    GetConsoleMode(output, &endMode);
    char line[160];
    std::snprintf(line, sizeof line,
                  "console_probe: exit %lu, code page %u before, %u after, mode %lu before, %lu after\n",
                  static_cast<unsigned long>(exitCode), kStartCodePage, GetConsoleOutputCP(),
                  static_cast<unsigned long>(startMode), static_cast<unsigned long>(endMode));
    Report(line);
    return static_cast<int>(exitCode);
}
