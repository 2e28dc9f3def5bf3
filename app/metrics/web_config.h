// The web configuration of --web.config.file, in the file format that
// Prometheus's exporters share: TLS for the server and users allowed by basic
// authentication with bcrypt hashes. A YAML subset is read: block mappings of
// plain or quoted scalars and comments; anything else is refused with the
// file and line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace status_host {

enum class ClientAuth {
    None,              // NoClientCert
    Request,           // RequestClientCert
    RequireAny,        // RequireAnyClientCert
    VerifyIfGiven,     // VerifyClientCertIfGiven
    RequireAndVerify,  // RequireAndVerifyClientCert
};

struct TlsSettings {
    std::string certFile;  // absolute, or relative to the configuration file's folder when written so
    std::string keyFile;
    ClientAuth clientAuth = ClientAuth::None;
    std::string clientCaFile;  // needed when client certificates are verified
};

struct BasicAuthUser {
    std::string name;
    std::string hash;  // bcrypt: $2a$, $2b$ or $2y$
};

struct WebConfig {
    std::optional<TlsSettings> tls;
    std::vector<BasicAuthUser> users;  // empty: no authentication
};

// Parses `text` read from `path` (which the errors name). Nullopt with a
// "PATH:LINE: reason" in `error`.
std::optional<WebConfig> ParseWebConfig(const std::string& text, const std::string& path, std::string& error);
// Reads and parses the file.
std::optional<WebConfig> LoadWebConfig(const std::string& path, std::string& error);

}  // namespace status_host
