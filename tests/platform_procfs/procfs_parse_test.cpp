// Parsers of the procfs files, on strings.
#include "procfs/procfs.h"
#include "procfs/system_files.h"

#include <platform/unique_fd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using platform::procfs::ParsePidStat;

// The head supplies fields 1 to 3, so each number n lands in field n + 3: 11 in field 14, 17 in
// field 20 and 19 in field 22. Distinct values make a parser that is off by one field fail.
std::string Fields(const std::string& head) {
    // utime 14, stime 15, num_threads 20, starttime 22 hold 11, 12, 17, 19.
    return head + " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22\n";
}

TEST(ParsePidStat, TakesTheNameUpToTheLastParenthesis) {
    struct Case {
        const char* label;
        std::string content;
        std::string comm;
        char state;
    };
    // The name itself may hold ") ", digits and even a newline, so only the last closing
    // parenthesis can end it. In "7 (x) 9 9) Z" stopping at the first one would give the name "x"
    // and the state '9'.
    const Case cases[] = {
        {"plain", Fields("42 (bash) S"), "bash", 'S'},
        {"spaces and parentheses", Fields("1020 ((a b ) ( c d) ) R"), "(a b ) ( c d) ", 'R'},
        {"closing parenthesis and digits", Fields("7 (x) 9 9) Z"), "x) 9 9", 'Z'},
        {"newline", Fields("8 (two\nlines) D"), "two\nlines", 'D'},
        {"empty name", Fields("9 () I"), "", 'I'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto stat = ParsePidStat(c.content);
        ASSERT_TRUE(stat.has_value());
        EXPECT_EQ(stat->comm, c.comm);
        EXPECT_EQ(stat->state, c.state);
        EXPECT_EQ(stat->ppid, 1u);
        EXPECT_EQ(stat->utimeTicks, 11u);
        EXPECT_EQ(stat->stimeTicks, 12u);
        EXPECT_EQ(stat->numThreads, 17u);
        EXPECT_EQ(stat->startTimeTicks, 19u);
    }
}

TEST(ParsePidStat, RejectsMalformedRecords) {
    struct Case {
        const char* label;
        std::string content;
    };
    // Each record breaks one rule and must yield no result at all, not a partly filled one. The
    // one that stops at num_threads ends with field 20, so the start time in field 22 is absent.
    // The last start time has more digits than 64 bits can hold.
    const Case cases[] = {
        {"empty", ""},
        {"no parentheses", "42 bash S 1 2 3"},
        {"no closing parenthesis", Fields("42 (bash S")},
        {"missing fields", "42 (bash) S 1 1 1\n"},
        {"fields up to num_threads only", "42 (b) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n"},
        {"state of two letters", Fields("42 (bash) SS")},
        {"negative ppid", "42 (b) S -1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20\n"},
        {"utime not a number", "42 (b) S 1 2 3 4 5 6 7 8 9 10 x 12 13 14 15 16 17 18 19 20\n"},
        {"start time too large",
         "42 (b) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 99999999999999999999999\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_FALSE(ParsePidStat(c.content).has_value());
    }
}

TEST(ParseStatm, ReadsTheResidentPagesAsBytes) {
    using platform::procfs::ParseStatmResidentBytes;
    // The resident count is the second field: 300 pages of 4096 bytes make 1,228,800 bytes.
    EXPECT_EQ(ParseStatmResidentBytes("5000 300 200 10 0 400 0\n", 4096), 300u * 4096);
    // Nothing is required after the second field, not even the newline.
    EXPECT_EQ(ParseStatmResidentBytes("5000 300", 4096), 300u * 4096);
    EXPECT_FALSE(ParseStatmResidentBytes("5000\n", 4096).has_value());
    EXPECT_FALSE(ParseStatmResidentBytes("5000 x 1\n", 4096).has_value());
    EXPECT_FALSE(ParseStatmResidentBytes("", 4096).has_value());
    // Page counts whose bytes do not fit 64 bits are refused, not wrapped.
    EXPECT_EQ(ParseStatmResidentBytes("1 4503599627370495 0\n", 4096), 4503599627370495ULL * 4096);
    // 4503599627370496 is 2^52, and times 4096 that is exactly 2^64, one more than fits. The page
    // count just below it, accepted above, gives 2^64 - 4096.
    EXPECT_FALSE(ParseStatmResidentBytes("1 4503599627370496 0\n", 4096).has_value());
    EXPECT_FALSE(ParseStatmResidentBytes("1 18446744073709551615 0\n", 4096).has_value());
}

TEST(ParsePidStat, RefusesCountsThatWouldWrap) {
    // num_threads is field 20, utime 14; the rest as in Fields().
    const auto withThreads = [](const std::string& threads) {
        // The numbers 1 to 16 fill fields 4 to 19, which puts the argument in field 20.
        return "42 (b) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 " + threads + " 18 19 20\n";
    };
    const auto stat = ParsePidStat(withThreads("4194304"));
    ASSERT_TRUE(stat.has_value());
    EXPECT_EQ(stat->numThreads, 4194304u);
    // One above the largest accepted count is refused. The next value, 2^32 - 1, would still fit
    // an unsigned 32-bit field, so the limit is tighter than the type.
    EXPECT_FALSE(ParsePidStat(withThreads("4194305")).has_value());
    EXPECT_FALSE(ParsePidStat(withThreads("4294967295")).has_value());
    // This utime is the largest 64-bit number: it parses as a count but is refused all the same.
    EXPECT_FALSE(
        ParsePidStat("42 (b) S 1 2 3 4 5 6 7 8 9 10 18446744073709551615 12 13 14 15 16 17 18 19 20\n")
            .has_value());
}

TEST(ParseStatCpuLine, ReadsTheAggregateLineOnly) {
    std::string problem;
    // The per-core line comes first with nines throughout, so a match on the bare prefix "cpu"
    // would show up as 9 in every field. The aggregate line carries two values more than the eight
    // checked below.
    const auto ticks = platform::procfs::ParseStatCpuLine(
        "cpu0 9 9 9 9 9 9 9 9\ncpu  1 2 3 4 5 6 7 8 9 10\nintr 1 2\n", &problem);
    ASSERT_TRUE(ticks.has_value()) << problem;
    EXPECT_EQ(ticks->user, 1u);
    EXPECT_EQ(ticks->nice, 2u);
    EXPECT_EQ(ticks->system, 3u);
    EXPECT_EQ(ticks->idle, 4u);
    EXPECT_EQ(ticks->iowait, 5u);
    EXPECT_EQ(ticks->irq, 6u);
    EXPECT_EQ(ticks->softirq, 7u);
    EXPECT_EQ(ticks->steal, 8u);
}

TEST(ParseStatCpuLine, NamesTheLineAndValueThatIsWrong) {
    struct Case {
        const char* content;
        const char* mentions;
    };
    // Line numbers count from 1, and the quoted line leaves out its newline. In the last case the
    // ticks add up to 1844674407371; FILETIME has ten million units a second, and that sum times
    // ten million passes 2^64 - 1, while 1844674407370 times ten million still fits. The limit
    // therefore applies to the sum, not to a single value.
    const Case cases[] = {
        {"intr 1 2\n", "no aggregate 'cpu' line"},
        {"intr 1\ncpu  1 2 3\n", "line 2: cpu line 'cpu  1 2 3': too few fields"},
        {"cpu  1 2 x 4 5 6 7 8\n", "line 1: cpu line 'cpu  1 2 x 4 5 6 7 8': value 'x' is not a count"},
        // Sums of the ticks become FILETIME counts: their total must convert.
        {"cpu  1 2 3 18446744073709551615 5 6 7 8\n",
         "line 1: cpu line 'cpu  1 2 3 18446744073709551615 5 6 7 8': the tick counts together are too "
         "large"},
        {"cpu  1844674407370 1 0 0 0 0 0 0\n",
         "line 1: cpu line 'cpu  1844674407370 1 0 0 0 0 0 0': the tick counts together are too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::string problem;
        EXPECT_FALSE(platform::procfs::ParseStatCpuLine(c.content, &problem).has_value());
        // The whole text is compared, so a change in the wording of a parser message has to be
        // made here too.
        EXPECT_EQ(problem, c.mentions);
    }
}

TEST(ParseMeminfo, ReadsSizesInBytes) {
    std::string problem;
    // MemFree and MemAvailable differ on purpose: reading the wrong one would give 1024 instead of
    // 6144.
    const auto info = platform::procfs::ParseMeminfo(
        "MemTotal:       16 kB\nMemFree: 1 kB\nMemAvailable:  6 kB\nSwapTotal: 2 kB\nSwapFree: 1 kB\n",
        &problem);
    ASSERT_TRUE(info.has_value()) << problem;
    EXPECT_EQ(info->total, 16u * 1024);
    EXPECT_EQ(info->available, 6u * 1024);
    EXPECT_EQ(info->swapTotal, 2u * 1024);
    EXPECT_EQ(info->swapFree, 1u * 1024);
}

TEST(ParseMeminfo, NamesTheLineAndValueThatIsWrong) {
    struct Case {
        const char* content;
        const char* problem;
    };
    // MemFree does not stand in for a missing MemAvailable. 18014398509481984 is 2^54, so times
    // 1024 it reaches 2^64 and is refused on its own line. One kB less fits, but memory and swap
    // of that size together do not, and that message names no line because no single value is
    // wrong. The quoted values keep the space after the colon.
    const Case cases[] = {
        {"MemTotal: 16 kB\nMemFree: 1 kB\n", "no MemAvailable line"},
        {"MemAvailable: 6 kB\n", "no MemTotal line"},
        {"MemTotal: 16 kB\nMemAvailable: lots kB\n",
         "line 2: MemAvailable: value ' lots kB' is not a size in kB"},
        {"MemTotal: 16 MB\nMemAvailable: 6 kB\n", "line 1: MemTotal: value ' 16 MB' is not a size in kB"},
        // kB that do not fit 64 bits in bytes, and memory plus swap beyond 64 bits.
        {"MemTotal: 18446744073709551615 kB\nMemAvailable: 6 kB\n",
         "line 1: MemTotal: value ' 18446744073709551615 kB' is too large"},
        {"MemTotal: 18014398509481984 kB\nMemAvailable: 6 kB\n",
         "line 1: MemTotal: value ' 18014398509481984 kB' is too large"},
        {"MemTotal: 18014398509481983 kB\nMemAvailable: 6 kB\nSwapTotal: 18014398509481983 kB\n",
         "memory and swap sizes together exceed 64 bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::string problem;
        EXPECT_FALSE(platform::procfs::ParseMeminfo(c.content, &problem).has_value());
        EXPECT_EQ(problem, c.problem);
    }
}

// The mark counts only at the very end of the path, as a file name may contain the same text
// further in. A path that is nothing but the mark becomes empty.
TEST(ProcfsPaths, StripsOnlyATrailingDeletedMark) {
    EXPECT_EQ(platform::procfs::StripDeletedSuffix("/usr/bin/a (deleted)"), "/usr/bin/a");
    EXPECT_EQ(platform::procfs::StripDeletedSuffix("/usr/bin/a (deleted) b"), "/usr/bin/a (deleted) b");
    EXPECT_EQ(platform::procfs::StripDeletedSuffix(" (deleted)"), "");
    EXPECT_EQ(platform::procfs::BaseName("/opt/odd dir/a) b (x"), "a) b (x");
    EXPECT_EQ(platform::procfs::BaseName("plain"), "plain");
}

// A record is taken whole from the reads that deliver it: a short read that
// ends a line ends it, a short read mid-line does not, and a record longer
// than the first read's room is read on. One message of a SEQPACKET socket
// is one read, so the pieces arrive exactly as written (and a read past
// them fails rather than waits).
TEST(ReadLiveRecord, StopsAtAShortReadThatEndsALineAndNowhereElse) {
    // Non-blocking ends turn a read too many into an immediate EAGAIN instead of a hung test.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends), 0);
    const platform::unique_fd reader(ends[0]);
    const platform::unique_fd writer(ends[1]);
    // All three pieces are queued before the first read. "1 2" has no newline, so reading must go
    // on; " 3\n" completes the record, and "next\n" must stay in the socket for the second call.
    for (const std::string piece : {"1 2", " 3\n", "next\n"}) {
        ASSERT_EQ(::write(writer.get(), piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    // The old text must be replaced, not appended to.
    std::string content = "old";
    ASSERT_TRUE(platform::procfs::ReadLiveRecord(reader.get(), content));
    EXPECT_EQ(content, "1 2 3\n");
    ASSERT_TRUE(platform::procfs::ReadLiveRecord(reader.get(), content));
    EXPECT_EQ(content, "next\n");

    // Longer than the first read's room: the full read is not the end.
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    const platform::unique_fd pipeReader(pipeEnds[0]);
    platform::unique_fd pipeWriter(pipeEnds[1]);
    // With its newline the record is 5001 bytes, which fits a pipe's default capacity, so the
    // write completes although nobody is reading yet.
    const std::string longRecord = std::string(5000, '7') + "\n";
    ASSERT_EQ(::write(pipeWriter.get(), longRecord.data(), longRecord.size()),
              static_cast<ssize_t>(longRecord.size()));
    // This pipe is blocking. Closing its only write end makes a read after the last byte return
    // end of file, where it would otherwise wait forever.
    pipeWriter.reset();
    ASSERT_TRUE(platform::procfs::ReadLiveRecord(pipeReader.get(), content));
    EXPECT_EQ(content, longRecord);

    // A failed read must leave its errno for the caller and empty the string, which still holds
    // the long record at this point.
    EXPECT_FALSE(platform::procfs::ReadLiveRecord(-1, content));
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(content.empty());
}

}  // namespace
