// The live view on a real terminal (a pseudo-terminal of a small window):
// whole columns and rows give way, the header stays, and q quits.
#include "channel_outline.h"
#include "live/channel_table.h"
#include "live/live_view.h"
#include "status_host_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>

using ::testing::HasSubstr;

namespace status_host_test {
namespace {

// The lines a terminal shows of the output, without its escape sequences.
std::vector<std::string> ShownLines(const std::string& output) {
    const std::string plain = std::regex_replace(output, std::regex("\x1b\\[[0-9;]*[A-Za-z]|\r"), "");
    return SplitLines(plain);
}

TEST(LiveViewWindow, ColumnsAreDroppedWholeAndRowsSayHowManyAreHidden) {
    std::vector<status_host::ChannelStatistics> statistics(1);
    statistics[0].Add(status_host::Sample{0, 1, 71775, false});
    const status_host::ChannelCatalog catalog = OneModuleCatalog(256, {ChannelNode(259, 1, "used memory")});
    const std::vector<std::string> wide = status_host::ChannelTable(catalog, statistics, true);
    ASSERT_THAT(wide[1], HasSubstr("71775.0"));
    for (const size_t columns : {60u, 45u, 30u}) {
        SCOPED_TRACE(columns);
        const std::vector<std::string> narrow =
            status_host::ChannelTable(catalog, statistics, true, {}, columns);
        for (const std::string& line : narrow) {
            EXPECT_LE(line.size(), columns) << line;
        }
        // Every cell shown is whole: the row is the wide row's up to a cell's end.
        const std::string& row = narrow[1];
        ASSERT_EQ(wide[1].rfind(row, 0), 0u) << row;
        EXPECT_TRUE(row.size() == wide[1].size() || wide[1][row.size()] == ' ') << row;
    }
    const std::vector<std::string> lines = {"elapsed", "header", "a", "b", "c", "d"};
    EXPECT_EQ(status_host::LiveView::FitRows(lines, 7), lines);
    EXPECT_EQ(status_host::LiveView::FitRows(lines, 5),
              (std::vector<std::string>{"elapsed", "header", "a",
                                        "(3 more rows hidden: a taller window shows them)"}));
    EXPECT_EQ(status_host::LiveView::FitRows(lines, 0), lines);
}

// status-host on a pseudo-terminal of 60 columns and 8 rows: no shown line
// is wider than the window, rows that do not fit are counted, and q ends the
// run in order.
TEST(LiveViewWindow, OnASmallTerminalQQuits) {
    int terminal = -1;
    winsize size{};
    size.ws_col = 60;
    size.ws_row = 8;
    const std::string path = StatusHostPath();
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(path.c_str(), path.c_str(), "--refresh", "0.1", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string output;
    auto readFor = [&](std::chrono::milliseconds span, const std::string& until) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end &&
               (until.empty() || output.find(until) == std::string::npos)) {
            pollfd in{terminal, POLLIN, 0};
            if (poll(&in, 1, 100) > 0) {
                char buffer[4096];
                const ssize_t got = read(terminal, buffer, sizeof buffer);
                if (got <= 0) {
                    return;
                }
                output.append(buffer, static_cast<size_t>(got));
            }
        }
    };
    readFor(std::chrono::seconds(30), "more rows hidden");
    ASSERT_THAT(output, HasSubstr("more rows hidden")) << output;
    ASSERT_EQ(write(terminal, "q", 1), 1);
    readFor(std::chrono::seconds(30), "stopped by q");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    readFor(std::chrono::milliseconds(200), "");
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_THAT(output, HasSubstr("stopped by q"));
    for (const std::string& line : ShownLines(output.substr(0, output.find("Summary")))) {
        EXPECT_LE(line.size(), 60u) << line;
    }
}

}  // namespace
}  // namespace status_host_test
