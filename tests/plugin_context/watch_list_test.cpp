// Which process events flag which watch entries: the host's name comparison
// (exact on Linux; the Windows build's case-insensitive match is tested under
// Wine), several entries per name, and entries removed or cleared.
#include "com_test_support.h"

#include <context/status_context.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A stand-in for one process module: its name text and rescan flag.
struct Watcher {
    explicit Watcher(std::u16string watched) : name(std::move(watched)) {}
    std::u16string name;
    std::atomic<bool> flag{false};
};

class WatchList : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        context = CStatusContext::CreateUnshared();
    }
    void TearDown() override {
        context.reset();
        ComTest::TearDown();
    }
    void Watch(Watcher& watcher) {
        EXPECT_EQ(context->AddWatch(new ProcessWatchEntry{watcher.name.c_str(), &watcher.flag}), S_OK);
    }
    std::unique_ptr<CStatusContext, StatusContextDeleter> context;
};

struct MatchCase {
    const char* label;
    std::u16string listed;
    std::u16string reported;
    bool flagged;

    // Names the case in test listings instead of dumping its bytes.
    friend void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.label; }
};

class WatchListMatch : public WatchList, public ::testing::WithParamInterface<MatchCase> {};

TEST_P(WatchListMatch, FlagsOnlyOnAnExactName) {
    Watcher watcher(GetParam().listed);
    Watch(watcher);
    context->NotifyProcessEvent(GetParam().reported.c_str());
    EXPECT_EQ(watcher.flag.load(), GetParam().flagged);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WatchListMatch,
    ::testing::Values(MatchCase{"Exact", u"quendra.exe", u"quendra.exe", true},
                      MatchCase{"OtherCase", u"quendra.exe", u"Quendra.exe", false},
                      MatchCase{"WithoutExtension", u"quendra.exe", u"quendra", false},
                      MatchCase{"TrailingBlank", u"quendra.exe", u"quendra.exe ", false},
                      MatchCase{"Prefix", u"quendra.exe", u"quendra.ex", false},
                      MatchCase{"Empty", u"quendra.exe", u"", false},
                      MatchCase{"NonAscii", u"m\u00e9ter", u"m\u00e9ter", true},
                      MatchCase{"NonAsciiOtherCase", u"m\u00e9ter", u"M\u00c9TER", false}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.label); });

TEST_F(WatchList, OneEventFlagsEveryEntryOfThatNameAndNoOther) {
    Watcher first(u"quendra.exe");
    Watcher second(u"quendra.exe");
    Watcher other(u"other.exe");
    Watch(first);
    Watch(other);
    Watch(second);
    Watch(second);  // one module listed twice: both entries stay
    EXPECT_EQ(context->WatchCount(), 4u);

    context->NotifyProcessEvent(u"quendra.exe");
    EXPECT_TRUE(first.flag.load());
    EXPECT_TRUE(second.flag.load());
    EXPECT_FALSE(other.flag.load());
}

TEST_F(WatchList, ClearedListFlagsNothingAndCanBeFilledAgain) {
    context->NotifyProcessEvent(u"quendra.exe");  // empty list: nothing to do
    EXPECT_EQ(context->ClearWatchList(), S_OK);   // empty list: still fine

    Watcher watcher(u"quendra.exe");
    Watch(watcher);
    EXPECT_EQ(context->ClearWatchList(), S_OK);
    EXPECT_EQ(context->WatchCount(), 0u);
    context->NotifyProcessEvent(u"quendra.exe");
    EXPECT_FALSE(watcher.flag.load());

    Watch(watcher);
    context->NotifyProcessEvent(u"quendra.exe");
    EXPECT_TRUE(watcher.flag.load());
}

TEST_F(WatchList, RemovingOneModulesEntriesKeepsTheOthersInOrder) {
    Watcher leaving(u"quendra.exe");
    Watcher staying(u"quendra.exe");
    Watch(leaving);
    Watch(staying);
    Watch(leaving);
    context->RemoveWatches(&leaving.flag);
    EXPECT_EQ(context->WatchCount(), 1u);

    context->NotifyProcessEvent(u"quendra.exe");
    EXPECT_FALSE(leaving.flag.load());
    EXPECT_TRUE(staying.flag.load());
}

TEST_F(WatchList, NullNameFlagsNothing) {
    Watcher watcher(u"");
    Watch(watcher);
    context->NotifyProcessEvent(nullptr);
    EXPECT_FALSE(watcher.flag.load());
}

TEST_F(WatchList, EventsFromSeveralThreadsWhileEntriesComeAndGo) {
    Watcher watcher(u"quendra.exe");
    std::atomic<bool> stop{false};
    std::vector<std::thread> notifiers;
    for (int i = 0; i < 3; ++i) {
        notifiers.emplace_back([this, &stop] {
            while (!stop.load()) {
                context->NotifyProcessEvent(u"quendra.exe");
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        Watch(watcher);
        context->RemoveWatches(&watcher.flag);
        Watch(watcher);
        context->ClearWatchList();
    }
    stop.store(true);
    for (std::thread& thread : notifiers) {
        thread.join();
    }
    EXPECT_EQ(context->WatchCount(), 0u);
}

}  // namespace
