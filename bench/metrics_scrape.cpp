// What `status-host --serve` costs: rendering the exposition, a whole scrape
// over loopback (server CPU), an idle keep-alive connection, and status-host's
// own CPU time over a run scraped every second, side by side with the same run
// without --serve. The configuration is the built-in one (six channels) plus
// ten process modules watching copies of /bin/sleep.
#include <run/channel_catalog.h>
#include <run/default_configuration.h>
#include <metrics/latest_values.h>
#include <metrics/metrics_exposition.h>
#include <metrics/metrics_server.h>
#include <metrics/prometheus_exporter.h>

#include <rix/configuration_outline.h>

#include "support/task_cpu.h"
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <algorithm>
#include <stdexcept>
#include <thread>

namespace {

using namespace status_host;
using bench::ThreadCpuSeconds;

constexpr int kProcessModules = 10;
// What Prometheus 2.42 sends with every scrape.
constexpr const char* kPrometheusAccept =
    "application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
    "text/plain;version=0.0.4;q=0.5,*/*;q=0.1";

double ProcessCpuSeconds() {
    timespec time{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// Ten copies of /bin/sleep under names of their own, running until the
// benchmark ends (and killed with it should it die), and the configuration
// that watches them beside the built-in channels.
class Fixture {
public:
    static Fixture& Instance() {
        static Fixture fixture;
        return fixture;
    }
    ~Fixture() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::string& ConfigurationPath() const { return configurationPath_; }
    const ChannelCatalog& Catalog() const { return catalog_; }

private:
    Fixture() {
        folder_ = std::filesystem::temp_directory_path() / ("bench-metrics-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        std::string modules;
        for (int i = 0; i < kProcessModules; ++i) {
            const std::string name = "bms-" + std::to_string(::getpid()) + "-" + std::to_string(i);
            const std::string path = (folder_ / name).string();
            std::filesystem::copy_file("/bin/sleep", path);
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::execl(path.c_str(), path.c_str(), "100000", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            pids_.push_back(pid);
            const int id = 100 + 10 * i;
            modules += "    <module type=\"512\" name=\"" + name + "\" sampleRate=\"2\" active=\"true\">\n" +
                       "      <parameter name=\"processName\">" + name + "</parameter>\n" +
                       "      <channel type=\"513\" id=\"" + std::to_string(id) + "\" sampleRate=\"2\"/>\n" +
                       "      <channel type=\"514\" id=\"" + std::to_string(id + 1) +
                       "\" sampleRate=\"2\"/>\n" + "      <channel type=\"515\" id=\"" +
                       std::to_string(id + 2) + "\" sampleRate=\"2\"/>\n" + "    </module>\n";
        }
        // The built-in configuration, with the modules in its second system.
        std::string configuration = DefaultConfiguration(folder_.string(), "status-host");
        const std::string lastSystemEnd = "  </system>\n</configuration>";
        configuration.insert(configuration.rfind(lastSystemEnd), modules);
        configurationPath_ = (folder_ / "metrics-bench.xml").string();
        std::ofstream(configurationPath_) << configuration;
        catalog_ = ChannelCatalog(rix::ReadOutline(configurationPath_, kConfigurationType));
        if (catalog_.ActiveChannels().size() != 6 + 3 * kProcessModules) {
            throw std::runtime_error("the benchmark configuration does not have the expected channels");
        }
    }

    std::filesystem::path folder_;
    std::vector<pid_t> pids_;
    std::string configurationPath_;
    ChannelCatalog catalog_;
};

// Latest values as a run has them: every channel sampled many times.
void FillLatest(const ChannelCatalog& catalog, LatestValues& latest) {
    for (size_t i = 0; i < catalog.Channels().size(); ++i) {
        for (uint32_t n = 0; n < 1000; ++n) {
            latest.Store(i, Sample{17'980'000'000'000'000 + n, catalog.Channels()[i].id, 1000 + n, false});
        }
    }
}

const ExporterInfo kInfo = [] {
    ExporterInfo info;
    info.hostVersion = "1.0.0";
    info.pluginVersion = "01.00.00.50700";
    info.configuration = "/etc/status/metrics-bench.xml";
    info.diskFallback = "/opt/status";
    return info;
}();

// A metrics server on a free loopback port that renders `latest`, with the
// compression module of the build when it is there (as status-host loads it);
// `compressing` says whether it is.
std::unique_ptr<MetricsServer> ServeOnLoopback(const MetricsExposition& exposition,
                                               const LatestValues& latest, std::string& error,
                                               bool* compressing = nullptr) {
    std::string ignored;
    std::unique_ptr<GzipEncoder> gzip = GzipEncoder::Load(STATUS_BIN_DIR, ignored);
    if (compressing != nullptr) {
        *compressing = gzip != nullptr;
    }
    return MetricsServer::Start(
        ServeAddress{"127.0.0.1", 0},
        [&exposition, &latest](ExpositionFormat format, std::string& out) {
            exposition.Render(latest, format, out);
        },
        error, nullptr, std::move(gzip));
}

void Render_Exposition(benchmark::State& state) {
    const auto format = state.range(0) == 0 ? ExpositionFormat::Prometheus : ExpositionFormat::OpenMetrics;
    const ChannelCatalog& catalog = Fixture::Instance().Catalog();
    LatestValues latest(catalog.Channels().size());
    FillLatest(catalog, latest);
    const MetricsExposition exposition(catalog, kInfo);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string body;
        body.reserve(16384);  // as the server does
        exposition.Render(latest, format, body);
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["channels"] = static_cast<double>(catalog.ActiveChannels().size());
    state.SetLabel(format == ExpositionFormat::Prometheus ? "text 0.0.4" : "OpenMetrics");
}
BENCHMARK(Render_Exposition)->Arg(0)->Arg(1);

// Processes the machine has started so far (/proc/stat "processes").
double MachineForks() {
    std::ifstream stat("/proc/stat");
    for (std::string key; stat >> key;) {
        if (key == "processes") {
            double forks = 0;
            stat >> forks;
            return forks;
        }
        stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

// The process count of a scrape: one tool-help snapshot of the machine for the
// watched names (the ten copies and status-host). Conditions: the processes
// on the machine, its fork rate during the row, the user.
void Count_ProcessesNamed(benchmark::State& state) {
    std::vector<std::string> names;
    for (const ChannelInfo& channel : Fixture::Instance().Catalog().Channels()) {
        if (!channel.processName.empty() &&
            std::find(names.begin(), names.end(), channel.processName) == names.end()) {
            names.push_back(channel.processName);
        }
    }
    const double forksBefore = MachineForks();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CountProcessesNamed(names));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t processes = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        processes += name.find_first_not_of("0123456789") == std::string::npos ? 1 : 0;
    }
    state.counters["names"] = static_cast<double>(names.size());
    state.counters["machine_processes"] = static_cast<double>(processes);
    state.counters["machine_forks_per_s"] = seconds > 0 ? (MachineForks() - forksBefore) / seconds : 0.0;
    state.counters["uid"] = static_cast<double>(::getuid());
}
BENCHMARK(Count_ProcessesNamed)->Unit(benchmark::kMillisecond);

// One scrape as Prometheus makes it, over loopback to the server in this
// process (which answers one request per connection). The server's CPU time is
// the process's minus this (the client's) thread's: nothing else runs.
//   /0 OpenMetrics, Prometheus's Accept header, without Accept-Encoding
//   /1 the text format, asked with gzip as Prometheus asks, compressed when
//      the build's compression module is there
void Scrape_Http(benchmark::State& state) {
    const ChannelCatalog& catalog = Fixture::Instance().Catalog();
    LatestValues latest(catalog.Channels().size());
    FillLatest(catalog, latest);
    const MetricsExposition exposition(catalog, kInfo);
    std::string error;
    bool compressing = false;
    auto server = ServeOnLoopback(exposition, latest, error, &compressing);
    if (!server) {
        state.SkipWithError(error.c_str());
        return;
    }
    const bool text = state.range(0) == 1;
    httplib::Headers headers{{"Accept", text ? "text/plain;version=0.0.4" : kPrometheusAccept}};
    if (text) {
        headers.emplace("Accept-Encoding", "gzip");
    }
    auto client = std::make_unique<httplib::Client>("127.0.0.1", server->Port());
    client->set_decompress(false);
    size_t bytes = 0;
    const double process0 = ProcessCpuSeconds();
    const double thread0 = ThreadCpuSeconds();
    for (auto _ : state) {
        auto result = client->Get("/metrics", headers);
        if (!result || result->status != 200) {
            state.SkipWithError("scrape failed");
            break;
        }
        bytes = result->body.size();
    }
    const double clientCpu = ThreadCpuSeconds() - thread0;
    const double serverCpu = ProcessCpuSeconds() - process0 - clientCpu;
    const double n = static_cast<double>(state.iterations());
    state.counters["server_cpu_us"] = serverCpu / n * 1e6;
    state.counters["client_cpu_us"] = clientCpu / n * 1e6;
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel(!text         ? "OpenMetrics"
                   : compressing ? "text format, gzip"
                                 : "text format, gzip asked, no module");
}
BENCHMARK(Scrape_Http)->Arg(0)->Arg(1)->UseRealTime();

// The floor under a scrape on a new connection: the same request and answer
// with plain sockets and a thread that accepts, reads, writes once and closes,
// with no HTTP library. On loopback the kernel work of both ends is charged to
// whichever thread sends, so part of this is the client's.
void Scrape_LoopbackFloor(benchmark::State& state) {
    const ChannelCatalog& catalog = Fixture::Instance().Catalog();
    LatestValues latest(catalog.Channels().size());
    FillLatest(catalog, latest);
    std::string body;
    MetricsExposition(catalog, kInfo).Render(latest, ExpositionFormat::OpenMetrics, body);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        state.SkipWithError("cannot listen");
        return;
    }
    std::atomic<bool> done{false};
    std::thread server([&] {
        char request[4096];
        while (!done.load()) {
            const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                break;
            }
            std::string received;
            while (received.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(connection, request, sizeof(request), 0);
                if (n <= 0) {
                    break;
                }
                received.append(request, static_cast<size_t>(n));
            }
            ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(connection);
        }
    });
    const std::string request = std::string("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: ") +
                                kPrometheusAccept + "\r\nAccept-Encoding: gzip\r\n\r\n";
    char buffer[65536];
    const double process0 = ProcessCpuSeconds();
    const double thread0 = ThreadCpuSeconds();
    for (auto _ : state) {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
        while (::recv(client, buffer, sizeof(buffer), 0) > 0) {
        }
        ::close(client);
    }
    const double clientCpu = ThreadCpuSeconds() - thread0;
    const double serverCpu = ProcessCpuSeconds() - process0 - clientCpu;
    done.store(true);
    ::shutdown(listener, SHUT_RDWR);
    server.join();
    ::close(listener);
    const double n = static_cast<double>(state.iterations());
    state.counters["server_cpu_us"] = serverCpu / n * 1e6;
    state.counters["client_cpu_us"] = clientCpu / n * 1e6;
}
BENCHMARK(Scrape_LoopbackFloor)->UseRealTime();

// The server's CPU time in the second after a scrape by a client that asked
// to keep the connection (Prometheus does): nothing, as the server closes it.
void IdleBetweenScrapes(benchmark::State& state) {
    const ChannelCatalog& catalog = Fixture::Instance().Catalog();
    LatestValues latest(catalog.Channels().size());
    const MetricsExposition exposition(catalog, kInfo);
    std::string error;
    auto server = ServeOnLoopback(exposition, latest, error);
    if (!server) {
        state.SkipWithError(error.c_str());
        return;
    }
    httplib::Client client("127.0.0.1", server->Port());
    client.set_keep_alive(true);
    double serverCpu = 0;
    for (auto _ : state) {
        if (!client.Get("/metrics")) {
            state.SkipWithError("scrape failed");
            break;
        }
        const double process0 = ProcessCpuSeconds();
        const double thread0 = ThreadCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        serverCpu += ProcessCpuSeconds() - process0 - (ThreadCpuSeconds() - thread0);
    }
    state.counters["server_cpu_us_per_s"] = serverCpu / static_cast<double>(state.iterations()) * 1e6;
}
BENCHMARK(IdleBetweenScrapes)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// status-host's own CPU time (user + system, from wait4) for a run.
struct HostRun {
    pid_t pid = -1;
    double cpuSeconds = 0;
    std::string stderrPath;
};

HostRun StartHost(const std::string& configuration, int seconds, bool serve, const std::string& stderrPath) {
    const std::string program = std::string(STATUS_BIN_DIR) + "/status-host";
    std::vector<std::string> arguments = {program,   "--config",  configuration,
                                          "--quiet", "--seconds", std::to_string(seconds)};
    if (serve) {
        arguments.insert(arguments.end(), {"--serve", "127.0.0.1:0"});
    }
    HostRun run;
    run.stderrPath = stderrPath;
    run.pid = ::fork();
    if (run.pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        std::freopen("/dev/null", "w", stdout);
        std::freopen(stderrPath.c_str(), "w", stderr);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    return run;
}

bool FinishHost(HostRun& run) {
    int status = 0;
    rusage usage{};
    if (::wait4(run.pid, &status, 0, &usage) != run.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return false;
    }
    auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
    };
    run.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return true;
}

int ServedPort(const std::string& stderrPath) {
    std::ifstream in(stderrPath);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string marker = "serving metrics at http://127.0.0.1:";
    const size_t at = text.find(marker);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + marker.size());
}

// CPU time in nanoseconds of the threads of `pid` that the metrics server
// names (from schedstat, which counts nanoseconds, not clock ticks).
double ServerThreadsCpuNs(pid_t pid) {
    double total = 0;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "status-metrics") {
            std::ifstream schedstat(task.path() / "schedstat");
            double running = 0;
            schedstat >> running;
            total += running;
        }
    }
    return total;
}

// Three status-host runs at the same time: two without --serve (their
// difference shows how much two equal runs differ on this machine) and one
// with --serve, scraped once a second as Prometheus does. The served run's
// server threads are also measured on their own, just before the run ends.
void Overhead_ServeScrapedEverySecond(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const Fixture& fixture = Fixture::Instance();
    const std::string folder = std::filesystem::path(fixture.ConfigurationPath()).parent_path().string();
    double plainA = 0;
    double plainB = 0;
    double served = 0;
    double serverThreads = 0;
    int scrapes = 0;
    for (auto _ : state) {
        HostRun a = StartHost(fixture.ConfigurationPath(), seconds, false, folder + "/plain-a.err");
        HostRun b = StartHost(fixture.ConfigurationPath(), seconds, false, folder + "/plain-b.err");
        HostRun with = StartHost(fixture.ConfigurationPath(), seconds, true, folder + "/served.err");
        int port = 0;
        for (int i = 0; i < 1000 && port == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            port = ServedPort(with.stderrPath);
        }
        if (port == 0) {
            state.SkipWithError("status-host --serve printed no port");
            break;
        }
        httplib::Client client("127.0.0.1", port);
        client.set_keep_alive(true);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 1; i < seconds; ++i) {
            std::this_thread::sleep_until(start + std::chrono::seconds(i));
            if (client.Get("/metrics", {{"Accept", kPrometheusAccept}, {"Accept-Encoding", "gzip"}})) {
                ++scrapes;
            }
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(seconds * 1000 - 500));
        serverThreads += ServerThreadsCpuNs(with.pid) * 1e-9;
        if (!FinishHost(a) || !FinishHost(b) || !FinishHost(with)) {
            state.SkipWithError("a status-host run failed");
            break;
        }
        plainA += a.cpuSeconds;
        plainB += b.cpuSeconds;
        served += with.cpuSeconds;
    }
    const double plain = (plainA + plainB) / 2;
    const double runs = static_cast<double>(state.iterations());
    state.counters["plain_a_cpu_ms"] = plainA / runs * 1e3;
    state.counters["plain_b_cpu_ms"] = plainB / runs * 1e3;
    state.counters["served_cpu_ms"] = served / runs * 1e3;
    state.counters["server_threads_cpu_ms"] = serverThreads / runs * 1e3;
    state.counters["scrapes"] = scrapes;
    state.counters["plain_a_vs_b_pct"] = plainB > 0 ? (plainA - plainB) / plainB * 100.0 : 0.0;
    state.counters["served_vs_plain_pct"] = plain > 0 ? (served - plain) / plain * 100.0 : 0.0;
    state.counters["server_threads_pct"] = plain > 0 ? serverThreads / plain * 100.0 : 0.0;
}
BENCHMARK(Overhead_ServeScrapedEverySecond)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
