#include "module_test_support.h"

#include <driver/acquisition.h>
#include <modules/data_delivery.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace modtest {

namespace {

constexpr const char16_t* kConfigurationType = u"32514E44-0001-14F7-5354-415455532020";
constexpr const char* kProcfsRootVariable = "STATUS_PROCFS_ROOT";

std::atomic<DeliveryLog*> currentLog{nullptr};

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteWholeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    const fs::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) {
            throw std::runtime_error("cannot write " + temporary.string());
        }
    }
    fs::rename(temporary, path);
}

// Fields after the name of a live stat line, counted from field 3 (state).
std::vector<std::string> StatFieldsAfterName(pid_t pid) {
    const std::string line = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = line.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) {
        return fields;
    }
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    while (rest >> field) {
        fields.push_back(field);
    }
    return fields;
}

}  // namespace

// ---- configuration documents ----------------------------------------------

TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "status-modules-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

LoadedTree::LoadedTree(const std::string& document) {
    const fs::path file = folder_.Path() / "configuration.xml";
    WriteWholeFile(file, document);
    const HRESULT loaded = root_.Load(W(file.string()).c_str(), kConfigurationType);
    if (FAILED(loaded)) {
        throw std::runtime_error("the test configuration was refused:\n" + document);
    }
}

LoadedTree::~LoadedTree() {
    StopSystemsStillRunning(root_);
    root_.Clear();
}

CStatusSystem& LoadedTree::System(WORD index) {
    CStatusSystem* system = SystemAt(root_, index);
    if (system == nullptr) {
        throw std::runtime_error("no system " + std::to_string(index));
    }
    return *system;
}

CStatusModuleGeneral& LoadedTree::General(WORD system) {
    auto* module = dynamic_cast<CStatusModuleGeneral*>(System(system).ModuleAt(0));
    if (module == nullptr) {
        throw std::runtime_error("module 0 is not a general module");
    }
    return *module;
}

CStatusModuleProcess& LoadedTree::Process(WORD module, WORD system) {
    auto* process = dynamic_cast<CStatusModuleProcess*>(System(system).ModuleAt(module));
    if (process == nullptr) {
        throw std::runtime_error("module " + std::to_string(module) + " is not a process module");
    }
    return *process;
}

// ---- the data callback ---------------------------------------------------

DeliveryLog::DeliveryLog(std::initializer_list<std::pair<const DWORD, size_t>> valueSizes)
    : sizes_(valueSizes) {
    currentLog.store(this);
    SetDataCallback(&DeliveryLog::Callback);
}

DeliveryLog::~DeliveryLog() {
    SetDataCallback(nullptr);
    currentLog.store(nullptr);
}

LONG DeliveryLog::Callback(DWORD channelId, DWORD sampleCount, const LONGLONG* timeStamp, DWORD reserved,
                           const void* value) {
    DeliveryLog* log = currentLog.load();
    if (log == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(log->mutex_);
    Delivery delivery;
    delivery.channelId = channelId;
    delivery.sampleCount = sampleCount;
    delivery.timeStamp = timeStamp != nullptr ? *timeStamp : 0;
    delivery.reserved = reserved;
    const auto size = log->sizes_.find(channelId);
    if (size != log->sizes_.end() && value != nullptr) {
        const auto* bytes = static_cast<const unsigned char*>(value);
        delivery.value.assign(bytes, bytes + size->second);
    }
    log->deliveries_.push_back(std::move(delivery));
    return 0;
}

std::vector<Delivery> DeliveryLog::All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return deliveries_;
}

std::vector<Delivery> DeliveryLog::Of(DWORD channelId) {
    std::vector<Delivery> result;
    for (const Delivery& delivery : All()) {
        if (delivery.channelId == channelId) {
            result.push_back(delivery);
        }
    }
    return result;
}

void DeliveryLog::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    deliveries_.clear();
}

BYTE ByteOf(const Delivery& delivery) {
    EXPECT_EQ(delivery.value.size(), 1u) << "channel " << delivery.channelId;
    return delivery.value.empty() ? 0 : delivery.value[0];
}

DWORD DwordOf(const Delivery& delivery) {
    DWORD value = 0;
    EXPECT_EQ(delivery.value.size(), sizeof(DWORD)) << "channel " << delivery.channelId;
    std::memcpy(&value, delivery.value.data(), std::min(delivery.value.size(), sizeof(DWORD)));
    return value;
}

// ---- procfs fixtures ---------------------------------------------------------

FixtureProcfs::FixtureProcfs() {
    std::string pattern = (fs::temp_directory_path() / "status-procfs-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    }
    root_ = pattern;
    if (const char* value = std::getenv(kProcfsRootVariable)) {
        previous_ = value;
    }
    ::setenv(kProcfsRootVariable, root_.c_str(), 1);
}

FixtureProcfs::~FixtureProcfs() {
    if (previous_) {
        ::setenv(kProcfsRootVariable, previous_->c_str(), 1);
    } else {
        ::unsetenv(kProcfsRootVariable);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void FixtureProcfs::Add(const FakeProcess& p) {
    const fs::path folder = fs::path(root_) / std::to_string(p.pid);
    const std::string comm = p.exe ? fs::path(*p.exe).filename().string().substr(0, 15) : "kthread";
    // pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime stime cutime cstime priority nice num_threads itrealvalue
    // starttime ...
    const std::string stat = std::to_string(p.pid) + " (" + comm + ") S 1 1 1 0 -1 4194304 10 0 0 0 " +
                             std::to_string(p.utime) + " " + std::to_string(p.stime) + " 0 0 20 0 " +
                             std::to_string(p.threads) + " 0 " + std::to_string(p.startTime) +
                             " 1000000 100 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 0 0 0 0 0 0\n";
    WriteWholeFile(folder / "stat", stat);
    WriteWholeFile(folder / "statm", "1000 " + std::to_string(p.residentPages) + " 50 10 0 200 0\n");
    const fs::path link = folder / "exe";
    std::error_code ignored;
    fs::remove(link, ignored);
    if (p.exe) {
        fs::create_symlink(*p.exe, link);
    }
}

void FixtureProcfs::Remove(DWORD pid) {
    fs::remove_all(fs::path(root_) / std::to_string(pid));
}

void FixtureProcfs::MakeUnreadable() {
    ::setenv(kProcfsRootVariable, (root_ + "/no-such-folder").c_str(), 1);
}

ULONGLONG HundredNsPerTick() {
    return 10000000ull / static_cast<ULONGLONG>(::sysconf(_SC_CLK_TCK));
}

size_t PageSize() {
    return static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// ---- live processes ------------------------------------------------------------

ChildExecutable::ChildExecutable() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    name_ = "qmod-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
            std::to_string(random() % 100000);
    path_ = (folder_.Path() / name_).string();
    fs::copy_file(STATUS_MODULES_TEST_CHILD, path_);
    fs::permissions(path_, fs::perms::owner_all);
}

TestChild::TestChild(const ChildExecutable& executable, int parkedThreads, bool spin) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    const std::string threads = std::to_string(parkedThreads);
    std::string mode = spin ? "spin" : "idle";
    std::string program = executable.Path();
    std::string threadArgument = threads;
    char* argv[] = {program.data(), threadArgument.data(), mode.data(), nullptr};
    const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    stdinWrite_ = input[1];
    if (spawned != 0) {
        ::close(output[0]);
        ::close(stdinWrite_);
        throw std::runtime_error("cannot start " + program);
    }
    // Waits for the child to report that its threads run.
    pollfd ready{output[0], POLLIN, 0};
    char byte = 0;
    const bool started = ::poll(&ready, 1, 30000) == 1 && ::read(output[0], &byte, 1) == 1;
    ::close(output[0]);
    if (!started) {
        Stop();
        throw std::runtime_error("the child " + program + " did not start");
    }
}

TestChild::~TestChild() {
    Stop();
}

void TestChild::Stop() {
    if (stdinWrite_ >= 0) {
        ::close(stdinWrite_);  // end of input: the child returns
        stdinWrite_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }
}

DWORD ProcfsThreadCount(pid_t pid) {
    const auto fields = StatFieldsAfterName(pid);
    // num_threads is field 20; fields[0] is field 3.
    return fields.size() > 17 ? static_cast<DWORD>(std::stoul(fields[17])) : 0;
}

ULONGLONG ProcfsCpuTicks(pid_t pid) {
    const auto fields = StatFieldsAfterName(pid);
    // utime and stime are fields 14 and 15.
    return fields.size() > 12 ? std::stoull(fields[11]) + std::stoull(fields[12]) : 0;
}

ULONGLONG ProcfsResidentBytes(pid_t pid) {
    std::istringstream statm(ReadWholeFile("/proc/" + std::to_string(pid) + "/statm"));
    ULONGLONG size = 0;
    ULONGLONG resident = 0;
    statm >> size >> resident;
    return resident * PageSize();
}

size_t ProcfsProcessCount() {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        count += !name.empty() && name.find_first_not_of("0123456789") == std::string::npos ? 1 : 0;
    }
    return count;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

}  // namespace modtest
