// Latency of a process creation event: from a child's exec to the Indicate
// that reports it, through the process connector and by polling procfs.
//
//   bench_process_event_latency [connector samples] [polling samples]
//
// Prints p50 and p99 (and the maximum) of each source beside its target.
#include <platform/com_diagnostics.h>
#include <platform/com_ptr.h>
#include <platform/text.h>
#include <platform/unique_bstr.h>
#include <platform/unique_variant.h>
#include <platform/windows_api.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

using platform::com_ptr;
using platform::unique_bstr;
using platform::unique_variant;

// The child's stamp and the parent's arrival time can be subtracted because CLOCK_MONOTONIC is one
// clock for every process on the machine. The child also calls this between fork and exec, so it
// must stay limited to async-signal-safe calls.
int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

unique_bstr Bstr(const std::string& utf8) {
    const auto wide = platform::WideFromUtf8(utf8);
    return unique_bstr(SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())));
}

// Records when the creation of each process named `name` was indicated.
class ArrivalSink : public IWbemObjectSink {
public:
    // The name must equal the whole file name of the started program, since Indicate compares
    // complete strings and drops every other process.
    explicit ArrivalSink(std::string name) : name_(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IWbemObjectSink)) {
            *object = static_cast<IWbemObjectSink*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    // Reaching zero deletes nothing, because Measure keeps the sink as a local variable and its
    // scope alone ends its life.
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }

    HRESULT STDMETHODCALLTYPE Indicate(LONG count, IWbemClassObject** objects) override {
        // The time is taken before any property is read, so decoding the objects adds nothing to
        // the latency. All objects delivered in one call share this time.
        const int64_t now = MonotonicNs();
        for (LONG i = 0; i < count; ++i) {
            unique_variant target;
            if (FAILED(objects[i]->Get(u"TargetInstance", 0, target.put(), nullptr, nullptr)) ||
                V_VT(target.get()) != VT_UNKNOWN) {
                continue;
            }
            com_ptr<IWbemClassObject> process;
            V_UNKNOWN(target.get())->QueryInterface(IID_IWbemClassObject, process.put_void());
            // The result of QueryInterface is not looked at; a pointer still empty is what marks
            // the failure here.
            if (!process) {
                continue;
            }
            unique_variant name, pid;
            if (FAILED(process->Get(u"Name", 0, name.put(), nullptr, nullptr)) ||
                V_VT(name.get()) != VT_BSTR ||
                FAILED(process->Get(u"ProcessId", 0, pid.put(), nullptr, nullptr))) {
                continue;
            }
            // The query covers processes of any name, so starts elsewhere on the machine arrive
            // here too and are dropped.
            if (platform::Utf8FromWide(V_BSTR(name.get())) != name_) {
                continue;
            }
            std::lock_guard lock(mutex_);
            // emplace keeps the first time stored for a pid; a second event with the same pid does
            // not overwrite it.
            arrivals_.emplace(V_I4(pid.get()), now);
            arrived_.notify_all();
        }
        return WBEM_S_NO_ERROR;
    }
    HRESULT STDMETHODCALLTYPE SetStatus(LONG, HRESULT, BSTR, IWbemClassObject*) override {
        return WBEM_S_NO_ERROR;
    }

    // The time of the event for `pid`, or -1 when none came within `limit`.
    int64_t WaitFor(pid_t pid, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before the first sleep, so an event indicated before the caller
        // got here is found at once. It also guards against spurious wakeups.
        if (!arrived_.wait_for(lock, limit, [&] { return arrivals_.count(pid) != 0; })) {
            return -1;
        }
        // The lock is still held and the predicate has found the key, so operator[] reads the
        // entry and inserts nothing.
        return arrivals_[pid];
    }

private:
    std::string name_;
    std::atomic<ULONG> refs_{1};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<long, int64_t> arrivals_;
};

// Starts `program`; the child stamps the moment just before its exec into a pipe.
pid_t SpawnStamped(const std::string& program, int64_t& execNs) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        close(fds[0]);
        const int64_t stamp = MonotonicNs();
        if (write(fds[1], &stamp, sizeof(stamp)) != sizeof(stamp)) {
            _exit(126);
        }
        // Closed before the exec so that the new program does not inherit the write end.
        close(fds[1]);
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("30"), nullptr};
        execv(program.c_str(), argv);
        _exit(127);
    }
    // The parent must drop its own write end before reading: if the child dies without writing,
    // read then returns 0 at end of file instead of blocking forever.
    close(fds[1]);
    execNs = -1;
    if (pid > 0 && read(fds[0], &execNs, sizeof(execNs)) != sizeof(execNs)) {
        execNs = -1;
    }
    close(fds[0]);
    return pid;
}

// Times are in milliseconds. Samples that were missed are counted apart and do not enter the
// percentiles or the maximum.
struct Figures {
    size_t samples = 0;
    size_t missed = 0;
    double p50 = 0, p99 = 0, max = 0;
};

// Nearest-rank percentile of an ascending list, with no interpolation. For 30 values and 0.99 the
// rank is ceil(29.7) = 30, so index 29, the largest value; for 0.50 it is 15, index 14. The clamp
// keeps the rank between 1 and the size.
double Percentile(std::vector<double> sorted, double fraction) {
    if (sorted.empty()) {
        return 0;
    }
    const size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

// `phaseMs`: the longest random pause before each start, so that starts fall
// at every point of a polling interval rather than just after a scan.
Figures Measure(IWbemServices* services, const std::string& program, const std::string& name, int samples,
                const char* within, std::chrono::milliseconds limit, int phaseMs) {
    // The fixed seed gives the same sequence of pauses in each run.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> phase(0, std::max(phaseMs, 0));
    ArrivalSink sink(name);
    auto language = Bstr("WQL");
    auto query = Bstr(std::string("SELECT * FROM __InstanceCreationEvent WITHIN ") + within +
                      " WHERE TargetInstance ISA 'Win32_Process'");
    Figures figures;
    // Subscribing comes before the first start, since the query reports only creations that happen
    // while it is active.
    if (FAILED(services->ExecNotificationQueryAsync(language.get(), query.get(), 0, nullptr, &sink))) {
        std::fprintf(stderr, "subscription refused\n");
        return figures;
    }
    std::vector<double> latencies;
    for (int i = 0; i < samples; ++i) {
        usleep(static_cast<useconds_t>(phase(random)) * 1000);
        int64_t execNs = -1;
        const pid_t pid = SpawnStamped(program, execNs);
        if (pid <= 0) {
            break;
        }
        const int64_t indicatedNs = sink.WaitFor(pid, limit);
        // Killed only after the wait, because polling can see the child only while it is alive.
        // Its 30 seconds of sleep outlast the 5-second limit that main passes, and waitpid keeps
        // zombies from piling up.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        if (indicatedNs < 0 || execNs < 0) {
            ++figures.missed;
            continue;
        }
        latencies.push_back(static_cast<double>(indicatedNs - execNs) / 1e6);
    }
    // The sink is a local variable, so the subscription has to be cancelled before this function
    // returns.
    services->CancelAsyncCall(&sink);
    // Percentile and back() below both rely on ascending order.
    std::sort(latencies.begin(), latencies.end());
    figures.samples = latencies.size();
    figures.p50 = Percentile(latencies, 0.50);
    figures.p99 = Percentile(latencies, 0.99);
    figures.max = latencies.empty() ? 0 : latencies.back();
    return figures;
}

// The verdict is yes only with at least one sample, none missed and p99 strictly below the target;
// the maximum has no say in it.
void Print(const char* source, const Figures& f, double targetMs) {
    std::printf("%-22s %8zu %7zu %10.3f %10.3f %10.3f   p99 < %.0f ms: %s\n", source, f.samples, f.missed,
                f.p50, f.p99, f.max, targetMs,
                f.samples > 0 && f.missed == 0 && f.p99 < targetMs ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
    const int connectorSamples = argc > 1 ? std::atoi(argv[1]) : 200;
    const int pollingSamples = argc > 2 ? std::atoi(argv[2]) : 30;

    // The pid in the name sets this run's children apart from other processes, which the sink's
    // name filter depends on.
    const std::string name = "latency-probe-" + std::to_string(getpid());
    const auto dir = std::filesystem::temp_directory_path() / (name + ".d");
    std::filesystem::create_directories(dir);
    const std::string program = (dir / name).string();
    std::filesystem::copy_file("/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);

    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return 1;
    }
    // The exit status is a bit mask: 2 for the connector, 4 for polling, 6 for both. An unusable
    // connector sets no bit. The block that follows releases the COM pointers before
    // CoUninitialize.
    int status = 0;
    {
        com_ptr<IWbemLocator> locator;
        com_ptr<IWbemServices> services;
        auto space = Bstr("ROOT\\CIMV2");
        if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                    locator.put_void())) ||
            FAILED(locator->ConnectServer(space.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                          services.put()))) {
            std::fprintf(stderr, "no WMI connection\n");
            return 1;
        }
        std::printf("creation event latency, child's exec to Indicate (ms)\n");
        std::printf("%-22s %8s %7s %10s %10s %10s\n", "source", "samples", "missed", "p50", "p99", "max");
        if (platform::diagnostics::ProcessConnectorUsable()) {
            // With WITHIN 3600 only the connector can deliver in time.
            const Figures connector =
                Measure(services.get(), program, name, connectorSamples, "3600", std::chrono::seconds(5), 2);
            Print("netlink connector", connector, 20);
            status |= connector.p99 < 20 && connector.missed == 0 ? 0 : 2;
        } else {
            std::printf("%-22s not usable here (needs CAP_NET_ADMIN)\n", "netlink connector");
        }
        // Set only after the connector has been measured, so that the first measurement runs
        // without it.
        setenv("STATUS_WMI_NO_NETLINK", "1", 1);
        // With a 1-second interval, a start just after a scan waits almost 1000 ms and one just
        // before it almost none. Pauses of 0 to 1000 ms spread the starts over that range, and the
        // 1100 ms target leaves 100 ms beyond the interval.
        const Figures polling =
            Measure(services.get(), program, name, pollingSamples, "1", std::chrono::seconds(5), 1000);
        Print("polling, WITHIN 1", polling, 1100);
        status |= polling.p99 < 1100 && polling.missed == 0 ? 0 : 4;
    }
    CoUninitialize();
    std::filesystem::remove_all(dir);
    return status;
}
