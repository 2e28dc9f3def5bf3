// The plug-in's warning of a channel whose value could not be read, and the
// row that status-host marks for it.
#include "channel_outline.h"
#include "live/channel_table.h"
#include "run/trace_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using status_host::ChannelCatalog;
using status_host::ChannelStatistics;
using status_host::ChannelTable;
using status_host::ParseUnreadableWarning;
using testing::HasSubstr;
using testing::Not;

TEST(UnreadableWarning, NamesTheChannelAndTheReason) {
    struct Case {
        const char* text;
        DWORD id;  // 0: not such a warning
        const char* reason;
    };
    const Case cases[] = {
        {"Channel 3: value could not be read: no such path: /no/such/path", 3, "no such path"},
        {"Channel 21: value could not be read: no access to 2 processes: quendra.exe", 21,
         "no access to 2 processes"},
        {"Channel 7: value could not be read: access denied: /a: b: c", 7,
         "access denied"},  // the subject may hold ": "
        {"Channel 7: value could not be read: too many open files", 7, "too many open files"},  // no subject
        {"Channel x: value could not be read: no such path: /p", 0, ""},
        {"Channel : value could not be read: no such path: /p", 0, ""},
        {"Channel 3: value was read", 0, ""},
        {"Channel 3: value could not be read: ", 0, ""},
        {"New processes will not be recognized", 0, ""},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseUnreadableWarning(c.text);
        if (c.id == 0) {
            EXPECT_FALSE(parsed) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->channelId, c.id) << c.text;
        EXPECT_EQ(parsed->reason, c.reason) << c.text;
    }
}

ChannelCatalog DiskChannels() {
    return status_host_test::OneModuleCatalog(256, {status_host_test::ChannelNode(258, 3, "free, missing"),
                                                    status_host_test::ChannelNode(258, 4, "free, tmp")});
}

TEST(UnreadableMarks, MarkTheirRowInANoteColumn) {
    const ChannelCatalog catalog = DiskChannels();
    const std::vector<ChannelStatistics> statistics(2);
    for (const bool withLatest : {true, false}) {
        const auto lines = ChannelTable(catalog, statistics, withLatest, {{3, "unreadable: no such path"}});
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_THAT(lines[0], testing::EndsWith("note"));
        EXPECT_THAT(lines[1], testing::EndsWith("unreadable: no such path")) << "channel 3";
        EXPECT_THAT(lines[2], Not(HasSubstr("unreadable"))) << "channel 4";
    }
    // Without marks the table has no note column.
    for (const std::string& line : ChannelTable(catalog, statistics, true)) {
        EXPECT_THAT(line, Not(HasSubstr("note")));
    }
    // A mark of a channel that the table does not show adds none.
    EXPECT_THAT(ChannelTable(catalog, statistics, true, {{99, "unreadable: x"}})[0], Not(HasSubstr("note")));
}

}  // namespace
