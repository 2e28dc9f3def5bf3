#include "served_status_host.h"

#include <test_support/wait.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <stdexcept>

namespace status_host_test {
namespace {

test_support::ChildOptions StatusHostOptions(const test_support::TempFolder& folder,
                                             const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& runAs,
                                             const std::string& stderrPath) {
    test_support::ChildOptions options;
    options.arguments = runAs;
    for (const char* argument : {STATUS_BIN_DIR "/status-host", "--serve", "127.0.0.1:0"}) {
        options.arguments.push_back(argument);
    }
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.workingFolder = folder.Path().string();
    options.stdoutPath = folder.File("status-host.out");
    options.stderrPath = stderrPath;
    return options;
}

}  // namespace

std::optional<HttpAnswer> HttpGet(int port, const std::string& path, const std::string& accept) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10, 0);
    client.set_read_timeout(30, 0);
    httplib::Headers headers;
    if (!accept.empty()) {
        headers.emplace("Accept", accept);
    }
    auto result = client.Get(path.c_str(), headers);
    if (!result) {
        return std::nullopt;
    }
    return HttpAnswer{result->status, result->get_header_value("Content-Type"), result->body};
}

int ConnectLoopback(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

bool ClosedByPeer(int socket) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return true;
        }
        if (n < 0) {
            return false;
        }
    }
}

bool MakeServerCertificate(const test_support::TempFolder& folder) {
    test_support::ChildOptions options;
    options.arguments = {"/usr/bin/openssl",
                         "req",
                         "-x509",
                         "-newkey",
                         "ec",
                         "-pkeyopt",
                         "ec_paramgen_curve:prime256v1",
                         "-nodes",
                         "-days",
                         "2",
                         "-subj",
                         "/CN=status-host test",
                         "-addext",
                         "subjectAltName=IP:127.0.0.1",
                         "-keyout",
                         folder.File("server.key"),
                         "-out",
                         folder.File("server.crt")};
    options.stderrPath = folder.File("openssl.err");
    test_support::ChildProcess openssl(options);
    return openssl.Wait(std::chrono::seconds(60)) == 0;
}

int PortAfter(const std::string& log, const std::string& marker) {
    const size_t at = log.rfind(marker);
    if (at == std::string::npos) {
        return 0;
    }
    const std::string loopback = "127.0.0.1:";
    const size_t address = log.find(loopback, at);
    if (address == std::string::npos) {
        return 0;
    }
    return std::atoi(log.c_str() + address + loopback.size());
}

ServedStatusHost::ServedStatusHost(const test_support::TempFolder& folder,
                                   const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& runAs)
    : stderrPath_(folder.File("status-host.err")),
      process_(StatusHostOptions(folder, arguments, runAs, stderrPath_)) {
    test_support::WaitUntil(
        [this] {
            port_ = PortAfter(Stderr(), "serving metrics at ");  // http:// or https://
            return port_ > 0 || !process_.Running();
        },
        std::chrono::seconds(60));
    if (port_ <= 0) {
        throw std::runtime_error("status-host printed no port; its standard error:\n" + Stderr());
    }
}

std::string ServedStatusHost::Stderr() const {
    return test_support::ReadFile(stderrPath_);
}

}  // namespace status_host_test
