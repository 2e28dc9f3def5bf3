#include "metrics/web_security.h"

#include "os/tool_os.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace status_host {
namespace {

// Checked against when the user is unknown, so that an unknown user takes
// as long as a wrong password: the time tells nothing of which names exist.
constexpr const char* kUnknownUserHash = "$2y$10$E9UdfH.L5Q.Gz4f3k2u1YuTe5HNTvqtANsbzvf56wUeBbBf2Byqu6";

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

bool DecodeBase64(std::string_view text, std::string& out) {
    if (text.size() % 4 != 0) {
        return false;
    }
    out.clear();
    for (size_t at = 0; at < text.size(); at += 4) {
        std::array<int, 4> values{};
        size_t padding = 0;
        for (size_t i = 0; i < 4; ++i) {
            const char c = text[at + i];
            if (c == '=' && at + 4 == text.size() && i >= 2) {
                ++padding;
                values[i] = 0;
                continue;
            }
            if (padding > 0 || (values[i] = Base64Value(c)) < 0) {
                return false;
            }
        }
        const unsigned triple = (static_cast<unsigned>(values[0]) << 18) |
                                (static_cast<unsigned>(values[1]) << 12) |
                                (static_cast<unsigned>(values[2]) << 6) | static_cast<unsigned>(values[3]);
        out += static_cast<char>((triple >> 16) & 0xff);
        if (padding < 2) {
            out += static_cast<char>((triple >> 8) & 0xff);
        }
        if (padding < 1) {
            out += static_cast<char>(triple & 0xff);
        }
    }
    return true;
}

int ModuleClientAuth(ClientAuth auth) {
    switch (auth) {
    case ClientAuth::Request: return kWebClientRequest;
    case ClientAuth::RequireAny: return kWebClientRequireAny;
    case ClientAuth::VerifyIfGiven: return kWebClientVerifyIfGiven;
    case ClientAuth::RequireAndVerify: return kWebClientRequireAndVerify;
    case ClientAuth::None: break;
    }
    return kWebClientNone;
}

}  // namespace

bool ParseBasicAuthorization(std::string_view value, std::string& user, std::string& password) {
    constexpr std::string_view kScheme = "basic ";
    if (value.size() < kScheme.size() || !std::equal(kScheme.begin(), kScheme.end(), value.begin(),
                                                     [](char a, char b) { return a == (b | 0x20); })) {
        return false;
    }
    value.remove_prefix(kScheme.size());
    value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
    std::string decoded;
    if (!DecodeBase64(value, decoded)) {
        return false;
    }
    const size_t colon = decoded.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    user = decoded.substr(0, colon);
    password = decoded.substr(colon + 1);
    return true;
}

WebSecurity::~WebSecurity() {
    if (context_ != nullptr) {
        module_->freeContext(context_);
    }
}

std::unique_ptr<WebSecurity> WebSecurity::Create(const WebConfig& config, const std::string& moduleFolder,
                                                 std::string& error) {
    std::unique_ptr<WebSecurity> security(new WebSecurity(config));
    if (!config.tls && config.users.empty()) {
        return security;
    }
    if (os::kWebModuleFileName == nullptr) {
        error =
            "this build of status-host has no TLS or password checking (the Windows build has neither): "
            "a web configuration with tls_server_config or basic_auth_users is refused";
        return nullptr;
    }
    const StatusWebModule* module = security->library_.Load<StatusWebModule>(
        moduleFolder + "/" + os::kWebModuleFileName, kStatusWebModuleEntry, kWebModuleVersion,
        "web security module", error);
    if (module == nullptr) {
        return nullptr;
    }
    security->module_ = module;
    if (config.tls) {
        char reason[512] = {};
        security->context_ =
            module->newContext(config.tls->certFile.c_str(), config.tls->keyFile.c_str(),
                               ModuleClientAuth(config.tls->clientAuth),
                               config.tls->clientCaFile.empty() ? nullptr : config.tls->clientCaFile.c_str(),
                               reason, sizeof(reason));
        if (security->context_ == nullptr) {
            error = reason;
            return nullptr;
        }
    }
    return security;
}

bool WebSecurity::Authorized(std::string_view authorization) const {
    if (config_.users.empty()) {
        return true;
    }
    std::string user;
    std::string password;
    if (!ParseBasicAuthorization(authorization, user, password)) {
        return false;
    }
    // Every name is compared, whichever matches.
    const BasicAuthUser* found = nullptr;
    for (const BasicAuthUser& known : config_.users) {
        if (WebSameInConstantTime(known.name.data(), known.name.size(), user.data(), user.size())) {
            found = &known;
        }
    }
    const int checked =
        module_->checkPassword(password.c_str(), found ? found->hash.c_str() : kUnknownUserHash);
    std::fill(password.begin(), password.end(), '\0');
    return found != nullptr && checked == 1;
}

std::unique_ptr<WebSecurity::Session> WebSecurity::NewSession(intptr_t socket) const {
    void* session = module_->newSession(context_, socket);
    return session != nullptr ? std::make_unique<Session>(*module_, session) : nullptr;
}

}  // namespace status_host
