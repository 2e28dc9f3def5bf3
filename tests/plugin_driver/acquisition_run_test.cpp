// Acquisition runs on loaded configurations: base periods, the lifecycle of
// a run, several systems at once, and the process watch that runs start and stop.
#include "driver_test_support.h"

#include <context/status_context.h>
#include <driver/acquisition.h>
#include <modules/data_delivery.h>
#include <driver/status_configuration.h>
#include <driver/status_system.h>
#if defined(__linux__)
#include <test_support/hung_mount.h>
#endif
#include <test_support/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;
using test::Channel;
using test::Configuration;
using test::Module;
using test::ModuleOptions;
using test::ProcessName;
using test::SampleLog;
using test::System;

constexpr const WCHAR* kType = WSTR("32514E44-0001-14F7-5354-415455532020");

// The executable name of this test, so process modules find a process.
std::string OwnName() {
    WCHAR path[4096] = {};
    const DWORD length = GetModuleFileNameW(GetModuleHandleW(nullptr), path, 4096);
    const std::string full =
        platform::Utf8FromWide(platform::WideStringView(path, length < 4096 ? length : 0));
    return full.substr(full.find_last_of("/\\") + 1);
}

class AcquisitionRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Value sizes by channel id, as the configurations below use them:
        // CPU loads one byte, memory four.
        SampleLog::Instance().Reset({{1, 1},
                                     {2, 4},
                                     {3, 1},
                                     {4, 1},
                                     {5, 1},
                                     {6, 1},
                                     {7, 4},
                                     {8, 1},
                                     {9, 1},
                                     {11, 1},
                                     {12, 4},
                                     {21, 1},
                                     {22, 1}});
        SetDataCallback(&SampleLog::Callback);
    }
    void TearDown() override {
        StopSystems(root);
        root.Clear();
        SetDataCallback(nullptr);
        CStatusContext* context = CStatusContext::GetInstance();
        EXPECT_EQ(context->stubSink, nullptr) << "a subscription outlived its run";
        EXPECT_EQ(context->WatchCount(), 0u) << "a watch entry outlived its run";
    }
    void Load(const std::string& text) {
        file = std::make_unique<test::TempFile>(text);
        ASSERT_EQ(root.Load(file->Wide().c_str(), kType), S_OK);
    }
    CStatusSystem& SystemNumber(WORD index) { return *SystemAt(root, index); }

    CStatusConfiguration root;
    std::unique_ptr<test::TempFile> file;
};

TEST_F(AcquisitionRun, PrepareGivesEachSystemTheBasePeriodOfItsFastestActiveModule) {
    Load(Configuration(System(Module(256, Channel(257, 1, 10) + Channel(259, 2, 1))) +  // 0: 10 Hz
                       System(Module(256, Channel(257, 3, 2000))) +                     // 1: above 1000 Hz
                       System(Module(256, Channel(257, 4, 10)), false) +                // 2: inactive system
                       System("") +                                                     // 3: no modules
                       System(Module(256, Channel(257, 5, 10, false))) +  // 4: no active channel
                       System(Module(256, Channel(257, 6, 1000), ModuleOptions().Inactive()) +
                              Module(256, Channel(259, 7, 0.5))) +    // 5: inactive module
                       System(Module(256, Channel(257, 8, 0.001))) +  // 6: 0.001 Hz
                       System(Module(256, Channel(257, 9, 3)))));     // 7: 3 Hz
    PrepareSystems(root);
    const DWORD expected[] = {100, 0, 0, 0, 300000, 2000, 300000, 333};
    for (WORD i = 0; i < 8; ++i) {
        EXPECT_EQ(SystemNumber(i).periodMs.load(), expected[i]) << "system " << i;
    }
    StartSystems(root);
    EXPECT_EQ(SystemNumber(1).threadHandle, nullptr) << "period 0: no thread";
    EXPECT_EQ(SystemNumber(2).threadHandle, nullptr) << "inactive: no thread";
    EXPECT_EQ(SystemNumber(3).threadHandle, nullptr) << "no modules: no thread";
    EXPECT_NE(SystemNumber(0).threadHandle, nullptr);
    EXPECT_NE(SystemNumber(4).threadHandle, nullptr) << "nothing active, still started";
    StopSystems(root);
    for (WORD i = 0; i < 8; ++i) {
        EXPECT_EQ(SystemNumber(i).threadHandle, nullptr) << "system " << i;
    }
    EXPECT_TRUE(SampleLog::Instance().Of(5).empty()) << "an inactive channel delivers nothing";
    EXPECT_TRUE(SampleLog::Instance().Of(6).empty()) << "an inactive module delivers nothing";
}

TEST_F(AcquisitionRun, AStopRightAfterTheStartStillYieldsOneTickAndNothingAfterIt) {
    Load(Configuration(System(Module(256, Channel(257, 1, 10) + Channel(259, 2, 10)))));
    PrepareSystems(root);
    LONGLONG started = 0;
    CRixNode::GetTimeStamp(&started);
    StartSystems(root);
    HANDLE running = SystemNumber(0).threadHandle;
    StartSystems(root);  // already running: no second thread on the same system
    EXPECT_EQ(SystemNumber(0).threadHandle, running);
    StopSystems(root);  // during the lead second: returns once the thread has ended
    EXPECT_EQ(SystemNumber(0).threadHandle, nullptr);

    const size_t delivered = SampleLog::Instance().Count();
    ASSERT_EQ(SampleLog::Instance().Of(1).size(), 1u);
    ASSERT_EQ(SampleLog::Instance().Of(2).size(), 1u);
    const test::Sample cpu = SampleLog::Instance().Of(1)[0];
    const test::Sample memory = SampleLog::Instance().Of(2)[0];
    EXPECT_EQ(cpu.timeStamp, memory.timeStamp) << "one time stamp per tick";
    EXPECT_GE(cpu.timeStamp - started, 9'500'000) << "the first tick follows the lead second";
    EXPECT_LE(cpu.value.at(0), 100);
    EXPECT_GT(test::AsDword(memory), 0u);

    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(SampleLog::Instance().Count(), delivered) << "no value after StopSystems has returned";
}

TEST_F(AcquisitionRun, ALongPeriodRunLowersThePeriodAndTheNextPrepareRecomputesIt) {
    Load(Configuration(System(Module(256, Channel(257, 1, 0.5)))));
    PrepareSystems(root);
    ASSERT_EQ(SystemNumber(0).periodMs.load(), 2000u);
    StartSystems(root);
    // The thread takes the lead second out of the period as it starts.
    EXPECT_TRUE(
        SampleLog::Instance().WaitFor([this] { return SystemNumber(0).periodMs.load() == 1000u; }, 10s));
    EXPECT_TRUE(SampleLog::Instance().WaitFor([] { return SampleLog::Instance().Of(1).size() >= 1; }, 10s));
    StopSystems(root);

    PrepareSystems(root);
    EXPECT_EQ(SystemNumber(0).periodMs.load(), 2000u);
    SampleLog::Instance().Reset({{1, 1}});
    StartSystems(root);
    EXPECT_TRUE(SampleLog::Instance().WaitFor([] { return SampleLog::Instance().Of(1).size() >= 2; }, 15s));
    StopSystems(root);
    const std::vector<test::Sample> samples = SampleLog::Instance().Of(1);
    ASSERT_GE(samples.size(), 2u);
    // Ticks about 2 s apart, not 1 s: the run started from the recomputed period.
    EXPECT_GE(samples[1].timeStamp - samples[0].timeStamp, 19'000'000);
}

TEST_F(AcquisitionRun, TwoSystemsAtDifferentRatesRunSideBySide) {
    Load(Configuration(System(Module(256, Channel(257, 1, 10) + Channel(259, 2, 10))) +
                       System(Module(256, Channel(257, 11, 2) + Channel(259, 12, 2)))));
    PrepareSystems(root);
    StartSystems(root);
    EXPECT_TRUE(SampleLog::Instance().WaitFor([] { return SampleLog::Instance().Of(11).size() >= 3; }, 20s));
    StopSystems(root);

    const std::vector<test::Sample> fast = SampleLog::Instance().Of(1);
    const std::vector<test::Sample> slow = SampleLog::Instance().Of(11);
    EXPECT_GT(fast.size(), slow.size());
    for (const auto* samples : {&fast, &slow}) {
        for (size_t i = 0; i < samples->size(); ++i) {
            EXPECT_LE((*samples)[i].value.at(0), 100);
            if (i > 0) {
                EXPECT_GT((*samples)[i].timeStamp, (*samples)[i - 1].timeStamp);
            }
        }
    }
    // At 2 Hz ticks are at least the 500 ms period apart.
    for (size_t i = 1; i < slow.size(); ++i) {
        EXPECT_GE(slow[i].timeStamp - slow[i - 1].timeStamp, 4'900'000);
    }
}

TEST_F(AcquisitionRun, SystemsWithProcessModulesShareOneSubscriptionThatTheStopEnds) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs a process-event subscription: Wine registers no unsecured apartment";
#endif
    const std::string own = OwnName();
    Load(
        Configuration(System(Module(256, Channel(257, 1, 1)) +
                             Module(512, Channel(513, 21, 1), ModuleOptions().Parameters(ProcessName(own)))) +
                      System(Module(256, Channel(257, 11, 2)) +
                             Module(512, Channel(513, 22, 2), ModuleOptions().Parameters(ProcessName(own)))) +
                      System(Module(256, Channel(257, 3, 1)))));
    CStatusContext* context = CStatusContext::GetInstance();
    ASSERT_NE(context->wbemServices, nullptr) << "the shared context has no WMI connection";

    PrepareSystems(root);
    EXPECT_NE(context->stubSink, nullptr);
    EXPECT_TRUE(SystemNumber(0).holdsProcessWatch);
    EXPECT_TRUE(SystemNumber(1).holdsProcessWatch);
    EXPECT_FALSE(SystemNumber(2).holdsProcessWatch) << "a single module starts no watch";
    EXPECT_EQ(context->WatchCount(), 2u);

    StartSystems(root);
    EXPECT_TRUE(SampleLog::Instance().WaitFor(
        [] { return !SampleLog::Instance().Of(21).empty() && !SampleLog::Instance().Of(22).empty(); }, 10s));
    StopSystems(root);
    EXPECT_EQ(context->stubSink, nullptr);
    EXPECT_EQ(context->WatchCount(), 0u);
    for (DWORD id : {21u, 22u}) {
        for (const test::Sample& sample : SampleLog::Instance().Of(id)) {
            EXPECT_LE(sample.value.at(0), 100) << "this process is running: never the empty-list 255";
        }
    }
}

TEST_F(AcquisitionRun, ASystemThatIsNeverStartedTakesNoWatchAndLeavesNoEntry) {
    Load(Configuration(
        System(Module(256, Channel(257, 1, 2000)) +
               Module(512, Channel(513, 21, 2000), ModuleOptions().Parameters(ProcessName(OwnName()))))));
    CStatusContext* context = CStatusContext::GetInstance();
    PrepareSystems(root);
    EXPECT_EQ(SystemNumber(0).periodMs.load(), 0u);
    EXPECT_FALSE(SystemNumber(0).holdsProcessWatch);
    EXPECT_EQ(context->stubSink, nullptr);
    StartSystems(root);
    StopSystems(root);
    EXPECT_EQ(context->WatchCount(), 0u);
}

}  // namespace

namespace {

// An unsecured apartment that cannot be had, so that no watch can start.
class RefusingFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // a static object: counting does not matter
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** object) override {
        *object = nullptr;
        return E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

TEST_F(AcquisitionRun, AWatchThatCannotStartIsWarnedOncePerSystemAndRunAndAcquisitionGoesOn) {
    const std::string own = OwnName();
    Load(Configuration(
        System(Module(256, Channel(257, 1, 10)) +
               Module(512, Channel(513, 21, 10), ModuleOptions().Parameters(ProcessName(own)))) +
        System(Module(256, Channel(257, 11, 10)) +
               Module(512, Channel(513, 22, 10), ModuleOptions().Parameters(ProcessName(own)))) +
        System(Module(256, Channel(257, 3, 10)))));
    static RefusingFactory refusing;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(CLSID_UnsecuredApartment, &refusing, CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    test::TraceRecorder trace;
    for (int run = 1; run <= 2; ++run) {
        PrepareSystems(root);
        EXPECT_EQ(trace.CountOf(rix::TraceLevel::Warning, "New processes will not be recognized"),
                  static_cast<size_t>(2 * run));
        for (const test::TraceLine& line : trace.Lines()) {
            EXPECT_EQ(line.source, "Status");
        }
        StartSystems(root);
        EXPECT_TRUE(SampleLog::Instance().WaitFor([] { return !SampleLog::Instance().Of(21).empty(); }, 10s))
            << "the process module still finds its process by its own scan";
        StopSystems(root);
        SampleLog::Instance().Reset({{21, 1}});
    }
    CoRevokeClassObject(cookie);
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The address space in use now, from /proc/self/statm (pages).
rlim_t AddressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// Starts the systems of `root` with 1 MB of address space left, too little for
// a thread's stack; 0 when no thread started and each system was traced.
int StartWithNoAddressSpaceLeft(CStatusConfiguration& root) {
    test::TraceRecorder trace;
    const rlimit limit{AddressSpaceInUse() + (1u << 20), RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &limit);
    StartSystems(root);
    const bool noThreads =
        SystemAt(root, 0)->threadHandle == nullptr && SystemAt(root, 1)->threadHandle == nullptr;
    const std::string tail = ": the acquisition thread could not be started; its channels deliver nothing";
    const bool traced = trace.CountOf(rix::TraceLevel::Error, "System 1" + tail) == 1 &&
                        trace.CountOf(rix::TraceLevel::Error, "System 2" + tail) == 1;
    std::fprintf(stderr, "no threads %d, traced %d\n", noThreads, traced);
    return noThreads && traced ? 0 : 1;
}

// A thread needs address space for its stack; with none left the system cannot
// run, and that is an error in the trace, not a silent run without values.
// (The sanitizers reserve address space of their own, so they cannot run it.)
TEST_F(AcquisitionRun, ASystemWhoseThreadCannotStartIsTracedAsAnError) {
    Load(Configuration(System(Module(256, Channel(257, 1, 10))) + System(Module(256, Channel(257, 3, 10)))));
    PrepareSystems(root);
    // In a fresh child process: the limit must not reach the other tests, and
    // no stack of an earlier test's thread is cached there for reuse.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(StartWithNoAddressSpaceLeft(root)), ::testing::ExitedWithCode(0), "traced 1");
}
#endif

#if defined(__linux__)  // a FUSE mount that never answers
// A disk channel on a mount that has stopped answering costs its own values
// only: the other system ticks on, the hung system's other channel goes on
// after the first unanswered call, and the stop returns.
TEST_F(AcquisitionRun, AHungMountStallsNeitherOtherSystemsNorTheStop) {
    test_support::HungMount mount;
    if (!mount.Usable()) {
        GTEST_SKIP() << mount.WhyNot();
    }
    const std::string onHungMount = test_support::Parameter("diskPath", mount.Path());
    Load(
        Configuration(System(Module(256, Channel(257, 1, 10))) +
                      System(Module(256, Channel(0x103, 2, 10) + Channel(0x102, 7, 10, true, onHungMount)))));
    PrepareSystems(root);
    StartSystems(root);
    const auto count = [](DWORD id) { return SampleLog::Instance().Of(id).size(); };
    EXPECT_TRUE(SampleLog::Instance().WaitFor([&] { return count(1) >= 10 && count(2) >= 5; }, 30s))
        << "CPU load " << count(1) << ", used memory " << count(2);
    bool stopped = false;
    EXPECT_TRUE(test_support::ReturnsWithin(
        30s,
        [&] {
            StopSystems(root);
            stopped = true;
        },
        [&] { mount.Release(); }))
        << "the stop waits for the mount";
    EXPECT_TRUE(stopped);
}
#endif

}  // namespace
