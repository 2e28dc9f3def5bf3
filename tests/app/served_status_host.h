// status-host started with `--serve 127.0.0.1:0` for the tests of the metrics
// server: it waits for the port that status-host prints and fetches pages
// from it over loopback.
#pragma once

#include <test_support/child_process.h>
#include <test_support/temp_folder.h>

#include <optional>
#include <string>
#include <vector>

namespace status_host_test {

struct HttpAnswer {
    int status = 0;
    std::string contentType;
    std::string body;
};

// GET http://127.0.0.1:PORT/PATH; nullopt when no answer came.
std::optional<HttpAnswer> HttpGet(int port, const std::string& path, const std::string& accept = "");

// A socket connected to 127.0.0.1:PORT, or -1.
int ConnectLoopback(int port);
// True once the peer has closed `socket` (what it sent before is read and
// dropped); never waits.
bool ClosedByPeer(int socket);

// A self-signed certificate for 127.0.0.1 (server.crt) and its key
// (server.key) in `folder`, made by openssl; false when it could not.
bool MakeServerCertificate(const test_support::TempFolder& folder);

// The port of the last "... http://127.0.0.1:PORT..." in `log` after
// `marker`, or 0.
int PortAfter(const std::string& log, const std::string& marker);

class ServedStatusHost {
public:
    // Starts status-host in `folder` with `arguments` and --serve 127.0.0.1:0,
    // through the command `runAs` when it is not empty (another user's
    // rights); its standard error goes to status-host.err there. Throws when
    // it does not print its port within a minute.
    ServedStatusHost(const test_support::TempFolder& folder, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& runAs = {});

    int Port() const { return port_; }
    std::string Stderr() const;
    test_support::ChildProcess& Process() { return process_; }

private:
    std::string stderrPath_;
    test_support::ChildProcess process_;
    int port_ = 0;
};

}  // namespace status_host_test
