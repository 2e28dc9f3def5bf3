// The real thing: Debian's Prometheus server scrapes `status-host --serve`
// every second on loopback, and its query API shows the watched child's
// series with the values procfs shows, until the child ends.
#include "served_status_host.h"

#include <test_support/child_process.h>
#include <test_support/temp_folder.h>
#include <test_support/wait.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <crypt.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <sstream>

namespace status_host_test {
namespace {

using test_support::ChildOptions;
using test_support::ChildProcess;
using test_support::TempFolder;

constexpr double kMiB = 1048576.0;

// The name is put into the XML without escaping, so it must not contain markup characters. The
// channel ids and names come back as labels on the served series: the test expects channel_id 12
// with "child threads".
std::string Configuration(const std::string& processName) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<configuration type="32514e44-0001-14f7-5354-415455532020">
  <system type="1" name="machine and child" active="true">
    <module type="256" name="machine" active="true">
      <channel type="257" id="1" name="CPU load" sampleRate="2"/>
      <channel type="259" id="2" name="used memory" sampleRate="2"/>
      <channel type="260" id="3" name="free disk space" sampleRate="2">
        <parameter name="diskPath">/</parameter>
      </channel>
    </module>
    <module type="512" name="child" sampleRate="2" active="true">
      <parameter name="processName">)" +
           processName + R"(</parameter>
      <channel type="513" id="10" name="child CPU load" sampleRate="2"/>
      <channel type="514" id="11" name="child memory" sampleRate="2"/>
      <channel type="515" id="12" name="child threads" sampleRate="2"/>
    </module>
  </system>
</configuration>
)";
}

// A query string value: everything but the unreserved characters as %XX.
std::string UrlEncoded(const std::string& text) {
    std::string encoded;
    // The unsigned type matters: isalnum is undefined for negative values, and a negative char
    // would be printed with more than two hex digits. An opening brace becomes %7B and a double
    // quote %22.
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            // Room for the percent sign, two digits and the terminating zero.
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            encoded += hex;
        }
    }
    return encoded;
}

// The Prometheus server, on loopback, with its storage in `folder`.
class PrometheusServer {
public:
    // Scrapes the target with the default job, or with `jobs` (the entries of
    // scrape_configs).
    PrometheusServer(const TempFolder& folder, int targetPort, const std::string& jobs = "")
        : logPath_(folder.File("prometheus.log")), process_(Options(folder, targetPort, jobs, logPath_)) {
        // The process is already running here, since the initializer list started it. Its port is
        // only known from its log, so the log is read again until the port appears. The wait ends
        // early when the process has died, and port_ alone decides below whether the start worked.
        test_support::WaitUntil(
            [this] {
                port_ = PortAfter(Log(), "msg=\"Listening on\"");
                return port_ > 0 || !process_.Running();
            },
            std::chrono::seconds(120));
        if (port_ <= 0) {
            // A constructor cannot return a failure, so it throws, with the log as the
            // explanation. Members that are already built, the process among them, are still
            // destroyed.
            throw std::runtime_error("Prometheus did not start listening:\n" + Log());
        }
    }

    std::string Log() const { return test_support::ReadFile(logPath_); }
    ChildProcess& Process() { return process_; }

    // The samples of an instant query, each with its labels; empty when the
    // query failed.
    nlohmann::json Query(const std::string& promql) const {
        // PromQL is full of braces, quotes and equals signs, which would break the query string if
        // they were not encoded.
        const auto answer = HttpGet(port_, "/api/v1/query?query=" + UrlEncoded(promql));
        if (!answer || answer->status != 200) {
            return nlohmann::json::array();
        }
        // With exceptions turned off, invalid JSON gives a discarded value, so a bad answer counts
        // as a failed query and a polling caller just tries again.
        const nlohmann::json parsed = nlohmann::json::parse(answer->body, nullptr, false);
        if (parsed.is_discarded() || parsed.value("status", "") != "success") {
            return nlohmann::json::array();
        }
        return parsed["data"]["result"];
    }

    // The value of a query that selects one series, or NaN.
    double Value(const std::string& promql) const {
        // NaN stands for none, for several series and for a failed query alike. Every ==, < or >=
        // with NaN is false, so a condition that asks for a value stays unmet until exactly one
        // series exists.
        const nlohmann::json result = Query(promql);
        if (result.size() != 1) {
            return std::nan("");
        }
        // The API gives a sample as a pair of timestamp and value, with the value as a string: for
        // [1.5,"4"] this returns 4.0.
        return std::stod(result[0]["value"][1].get<std::string>());
    }

private:
    // Static because it runs in the initializer list, before the object is complete. It writes the
    // configuration file before the process that reads it is started.
    static ChildOptions Options(const TempFolder& folder, int targetPort, const std::string& jobs,
                                const std::string& logPath) {
        // The given port goes only into the default job. Entries passed in jobs replace that job
        // completely and must name their own targets.
        test_support::WriteFile(folder.File("prometheus.yml"),
                                "global:\n"
                                "  scrape_interval: 1s\n"
                                "  scrape_timeout: 1s\n"
                                "scrape_configs:\n" +
                                    (jobs.empty() ? "  - job_name: status-host\n"
                                                    "    static_configs:\n"
                                                    "      - targets: ['127.0.0.1:" +
                                                        std::to_string(targetPort) + "']\n"
                                                  : jobs));
        ChildOptions options;
        // Port 0 lets the kernel choose a free port, which the constructor then finds in the log.
        options.arguments = {"/usr/bin/prometheus", "--config.file=" + folder.File("prometheus.yml"),
                             "--storage.tsdb.path=" + folder.File("data"),
                             "--web.listen-address=127.0.0.1:0"};
        options.workingFolder = folder.Path().string();
        options.stderrPath = logPath;
        return options;
    }

    // Must stay before process_: members are initialized in the order of their declaration, and
    // the process is started with this path for its error output.
    std::string logPath_;
    ChildProcess process_;
    int port_ = 0;
};

// Fields of /proc/PID/stat after the command; index 0 is the state.
std::vector<std::string> StatFields(pid_t pid) {
    const std::string stat = test_support::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The command stands in parentheses and may itself contain spaces and parentheses, so the text
    // is cut at the last closing one; adding 2 also skips the space after it. The first field left
    // is number 3 in the proc manual, so number n is at index n - 3: num_threads, number 20, is at
    // 17, and utime and stime, 14 and 15, are at 11 and 12.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    return fields;
}

double ThreadsOf(pid_t pid) {
    return std::stod(StatFields(pid).at(17));  // num_threads
}

// The sum never falls while the process lives, so two equal readings mean that no full tick of CPU
// time was counted between them.
long CpuTicksOf(pid_t pid) {
    const std::vector<std::string> fields = StatFields(pid);
    return std::stol(fields.at(11)) + std::stol(fields.at(12));  // utime + stime
}

// Resident bytes in whole MiB, as the plug-in reports them.
double ResidentMiBBytesOf(pid_t pid) {
    // The first two numbers are the total and the resident size, both in pages. With pages of 4096
    // bytes, 300 resident pages are 1228800 bytes, which is rounded down to one MiB, 1048576.
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    double size = 0;
    double resident = 0;
    statm >> size >> resident;
    return std::floor(resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / kMiB) * kMiB;
}

TEST(PrometheusEndToEnd, ScrapesTheWatchedChildUntilItEnds) {
    // Declared first and so destroyed last, after both servers, which keep their files in it.
    TempFolder folder;
    test_support::ProgramCopy program(test_support::TestChildPath(), "prom-e2e-");
    ChildProcess child = test_support::StartTestChild(program.Path(), 3, false);  // idle, four threads
    // Both readings are taken before anything samples the child, so they can be compared with the
    // served values later.
    const long ticksAtStart = CpuTicksOf(child.Pid());
    const double residentAtStart = ResidentMiBBytesOf(child.Pid());

    test_support::WriteFile(folder.File("child.xml"), Configuration(program.Name()));
    ServedStatusHost host(folder, {"--quiet", "--config", "child.xml"});
    PrometheusServer prometheus(folder, host.Port());

    const std::string process = "{process=\"" + program.Name() + "\"}";
    // Waits for two recorded scrapes, the latest of them successful, and for a thread count that
    // matches procfs. While a series is still missing its value is NaN, which fails the comparison
    // and keeps the wait going.
    const auto scrapedTwice = [&] {
        return prometheus.Value("count_over_time(up{job=\"status-host\"}[10m])") >= 2 &&
               prometheus.Value("up{job=\"status-host\"}") == 1 &&
               prometheus.Value("status_process_threads" + process) == ThreadsOf(child.Pid());
    };
    ASSERT_TRUE(test_support::WaitUntil(scrapedTwice, std::chrono::seconds(120)))
        << "status-host:\n"
        << host.Stderr() << "\nPrometheus:\n"
        << prometheus.Log();

    // Procfs decides: a sanitizer adds a thread of its own to the child's four.
    EXPECT_EQ(prometheus.Value("status_process_threads" + process), ThreadsOf(child.Pid()));
    EXPECT_GE(ThreadsOf(child.Pid()), 4);
    EXPECT_EQ(prometheus.Value("status_process_running" + process), 1);
    EXPECT_EQ(prometheus.Value("status_process_num_procs" + process), 1);
    const double resident = prometheus.Value("status_process_resident_bytes" + process);
    const double residentNow = ResidentMiBBytesOf(child.Pid());
    // Memory may change between the scrape and the reading here, so either reading is accepted.
    // Exact comparison of the doubles works because both sides are whole multiples of one MiB.
    EXPECT_TRUE(resident == residentAtStart || resident == residentNow)
        << resident << " served, procfs showed " << residentAtStart << " and " << residentNow;
    const double load = prometheus.Value("status_process_cpu_load_ratio" + process);
    EXPECT_GE(load, 0.0);
    EXPECT_LE(load, 1.0);
    // An exact 0 can only be demanded when procfs shows no use since the start; otherwise just the
    // range above is checked.
    if (CpuTicksOf(child.Pid()) == ticksAtStart) {
        EXPECT_EQ(load, 0.0) << "procfs shows no CPU time used by the child";
    }
    // The series carry the channel's labels, and the machine's series are there too.
    const nlohmann::json threads = prometheus.Query("status_process_threads" + process);
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads[0]["metric"]["channel_id"], "12");
    EXPECT_EQ(threads[0]["metric"]["channel"], "child threads");
    // The division pairs series whose labels agree, so the disk path has to be chosen on one side
    // only. A missing partner would give NaN, which fails both checks.
    const double freeRatio = prometheus.Value("status_disk_free_bytes{path=\"/\"} / status_disk_size_bytes");
    EXPECT_GE(freeRatio, 0.0);
    EXPECT_LE(freeRatio, 1.0);
    EXPECT_EQ(prometheus.Query("status_host_info{plugin_version=\"01.00.00.50700\"}").size(), 1u);

    child.Stop();  // ends and reaps it
    // The series must stay and fall to 0, not vanish: a missing one would give NaN, which is not
    // equal to 0.
    EXPECT_TRUE(test_support::WaitUntil(
        [&] {
            return prometheus.Value("status_process_running" + process) == 0 &&
                   prometheus.Value("status_process_threads" + process) == 0 &&
                   prometheus.Value("status_process_num_procs" + process) == 0;
        },
        std::chrono::seconds(120)))
        << prometheus.Log();

    // Prometheus is stopped first, while its target is still being served. Both must treat SIGTERM
    // as a normal end and exit with 0.
    prometheus.Process().Signal(SIGTERM);
    EXPECT_EQ(prometheus.Process().Wait(std::chrono::seconds(60)), 0) << prometheus.Log();
    host.Process().Signal(SIGTERM);
    EXPECT_EQ(host.Process().Wait(std::chrono::seconds(60)), 0) << host.Stderr();
}

// A bcrypt hash of `password` (cost 4: the check stays quick in a test).
std::string BcryptHash(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE] = {};
    // With no random bytes passed in, the library takes them from the system, so each call gives a
    // different salt.
    EXPECT_NE(::crypt_gensalt_rn("$2y$", 4, nullptr, 0, salt, sizeof(salt)), nullptr);
    crypt_data data{};
    const char* hash = ::crypt_r(password.c_str(), salt, &data);
    // The result points into data, which ends with this function, so it is copied into the
    // returned string here.
    return hash != nullptr ? hash : "";
}

// Beyond loopback: TLS with basic authentication from a web configuration.
// Prometheus with the CA and the right password scrapes; with a wrong
// password or plain HTTP it is refused.
TEST(PrometheusEndToEnd, ScrapesOverTlsWithBasicAuthAndIsRefusedWithoutThem) {
    TempFolder folder;
    ASSERT_TRUE(MakeServerCertificate(folder));
    test_support::WriteFile(folder.File("web.yml"),
                            "tls_server_config:\n"
                            "  cert_file: server.crt\n"
                            "  key_file: server.key\n"
                            "basic_auth_users:\n"
                            "  prometheus: " +
                                BcryptHash("right horse battery") + "\n");
    // The web configuration names the certificate and the key by bare file name, so this start
    // also shows that they are found in the test folder.
    ServedStatusHost host(folder, {"--quiet", "--web.config.file", "web.yml"});
    EXPECT_NE(host.Stderr().find("serving metrics at https://127.0.0.1:"), std::string::npos)
        << host.Stderr();

    const std::string target =
        "    static_configs:\n      - targets: ['127.0.0.1:" + std::to_string(host.Port()) + "']\n";
    // The server's own certificate serves as the CA file. The three jobs below differ in one point
    // each from the right one: the second in the password, the third in the scheme.
    const auto job = [&](const std::string& name, const std::string& scheme, const std::string& password) {
        return "  - job_name: " + name + "\n    scheme: " + scheme +
               "\n    tls_config:\n      ca_file: " + folder.File("server.crt") +
               "\n    basic_auth:\n      username: prometheus\n      password: '" + password + "'\n" + target;
    };
    PrometheusServer prometheus(folder, host.Port(),
                                job("right", "https", "right horse battery") +
                                    job("wrong", "https", "wrong horse battery") +
                                    job("plain", "http", "right horse battery"));
    // Prometheus records a sample of up for a failed scrape too, with the value 0, so this count
    // shows attempts and also rises for the two jobs that are refused.
    const auto scraped = [&] {
        for (const char* name : {"right", "wrong", "plain"}) {
            // Written as a negated >= on purpose: a missing series gives NaN, and a plain < 2
            // would be false for it and take the job as scraped.
            if (!(prometheus.Value(std::string("count_over_time(up{job=\"") + name + "\"}[10m])") >= 2)) {
                return false;
            }
        }
        return true;
    };
    ASSERT_TRUE(test_support::WaitUntil(scraped, std::chrono::seconds(120)))
        << "status-host:\n"
        << host.Stderr() << "\nPrometheus:\n"
        << prometheus.Log();
    EXPECT_EQ(prometheus.Value("up{job=\"right\"}"), 1) << prometheus.Log();
    EXPECT_EQ(prometheus.Value("up{job=\"wrong\"}"), 0);
    EXPECT_EQ(prometheus.Value("up{job=\"plain\"}"), 0);
    EXPECT_EQ(prometheus.Query("status_host_info{job=\"right\"}").size(), 1u);
    // A refused scrape stores nothing of the target's own metrics, so neither job may have such a
    // series, although both have up.
    EXPECT_TRUE(prometheus.Query("status_host_info{job=~\"wrong|plain\"}").empty());

    // What each refused client is told.
    const std::optional<HttpAnswer> plain = HttpGet(host.Port(), "/metrics");
    // Both a connection without any HTTP answer and an answer with an error status count as
    // refused.
    EXPECT_FALSE(plain && plain->status == 200);
    httplib::SSLClient client("127.0.0.1", host.Port());
    // With the right CA the TLS handshake succeeds, so the 401 below can only come from the
    // password check.
    client.set_ca_cert_path(folder.File("server.crt"));
    client.set_basic_auth("prometheus", "wrong horse battery");
    const auto wrong = client.Get("/metrics");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 401);
    EXPECT_EQ(wrong->get_header_value("WWW-Authenticate"), "Basic realm=\"status-host\", charset=\"UTF-8\"");
    // The word is part of both the right and the wrong password, so one search covers both.
    EXPECT_EQ(host.Stderr().find("horse"), std::string::npos) << "a password in the log";

    prometheus.Process().Signal(SIGTERM);
    EXPECT_EQ(prometheus.Process().Wait(std::chrono::seconds(60)), 0) << prometheus.Log();
    host.Process().Signal(SIGTERM);
    EXPECT_EQ(host.Process().Wait(std::chrono::seconds(60)), 0) << host.Stderr();
}

}  // namespace
}  // namespace status_host_test
