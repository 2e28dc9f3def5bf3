// What a web configuration asks of the metrics server: TLS sessions and
// basic authentication, through the web security module, which is loaded
// only here.
#pragma once

#include "metrics/module_library.h"
#include "metrics/web_config.h"
#include "metrics/web_module_api.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace status_host {

class WebSecurity {
public:
    // Loads the module from `moduleFolder` when `config` asks for TLS or
    // users, and reads the certificate and key. Null with a one-line reason
    // in `error`.
    static std::unique_ptr<WebSecurity> Create(const WebConfig& config, const std::string& moduleFolder,
                                               std::string& error);
    ~WebSecurity();
    WebSecurity(const WebSecurity&) = delete;
    WebSecurity& operator=(const WebSecurity&) = delete;

    bool UsesTls() const { return context_ != nullptr; }
    bool AsksForUsers() const { return !config_.users.empty(); }
    // True when no users are configured, or when `authorization` (the
    // header's value) is Basic with a configured user and its password.
    bool Authorized(std::string_view authorization) const;

    // One connection's TLS session; the socket stays the caller's.
    class Session {
    public:
        Session(const StatusWebModule& module, void* session) : module_(module), session_(session) {}
        ~Session() { module_.freeSession(session_); }
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;
        // 1 once done, or kWebWantRead, kWebWantWrite, kWebFailed.
        long Handshake() { return module_.handshake(session_); }
        long Read(char* buffer, size_t size) { return module_.read(session_, buffer, size); }
        long Write(const char* data, size_t size) { return module_.write(session_, data, size); }
        void Shutdown() { module_.shutdown(session_); }

    private:
        const StatusWebModule& module_;
        void* session_;
    };
    // Null without memory.
    std::unique_ptr<Session> NewSession(intptr_t socket) const;

private:
    explicit WebSecurity(WebConfig config) : config_(std::move(config)) {}

    WebConfig config_;
    ModuleLibrary library_;
    const StatusWebModule* module_ = nullptr;
    void* context_ = nullptr;
};

// The user and password of a Basic authorization value; false when it is
// not one (another scheme, bad base64, no colon).
bool ParseBasicAuthorization(std::string_view value, std::string& user, std::string& password);

}  // namespace status_host
