// status-host-web.so: TLS through OpenSSL and bcrypt through libxcrypt's
// crypt_rn, behind the plain interface of metrics/web_module_api.h.
#include "metrics/web_module_api.h"

#include <crypt.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

void LastError(const char* what, char* error, size_t errorSize) {
    char reason[256] = "no reason given";
    if (const unsigned long code = ERR_get_error(); code != 0) {
        ERR_error_string_n(code, reason, sizeof(reason));
    }
    ERR_clear_error();
    std::snprintf(error, errorSize, "%s: %s", what, reason);
}

int CheckPassword(const char* password, const char* hash) {
    auto data = std::make_unique<crypt_data>();
    // crypt_rn rather than crypt_r: the sanitizers replace crypt_r with a
    // wrapper that cannot find libcrypt when it is loaded later, as here.
    const char* computed = crypt_rn(password, hash, data.get(), static_cast<int>(sizeof(crypt_data)));
    if (computed == nullptr || computed[0] == '*') {
        return -1;
    }
    const int same = WebSameInConstantTime(computed, std::strlen(computed), hash, std::strlen(hash)) ? 1 : 0;
    OPENSSL_cleanse(data.get(), sizeof(crypt_data));
    return same;
}

int AcceptAnyCertificate(int, X509_STORE_CTX*) {
    return 1;
}

void* NewContext(const char* certFile, const char* keyFile, int clientAuth, const char* clientCa, char* error,
                 size_t errorSize) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        LastError("cannot make a TLS context", error, errorSize);
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(context, certFile) != 1) {
        LastError((std::string("cannot read the certificate ") + certFile).c_str(), error, errorSize);
        SSL_CTX_free(context);
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(context, keyFile, SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        LastError((std::string("cannot use the key ") + keyFile).c_str(), error, errorSize);
        SSL_CTX_free(context);
        return nullptr;
    }
    if (clientCa != nullptr && SSL_CTX_load_verify_locations(context, clientCa, nullptr) != 1) {
        LastError((std::string("cannot read the client CA ") + clientCa).c_str(), error, errorSize);
        SSL_CTX_free(context);
        return nullptr;
    }
    int mode = SSL_VERIFY_NONE;
    switch (clientAuth) {
    case kWebClientRequest:
    case kWebClientVerifyIfGiven: mode = SSL_VERIFY_PEER; break;
    case kWebClientRequireAny:
    case kWebClientRequireAndVerify: mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT; break;
    default: break;
    }
    // Asked for but not verified: any certificate passes.
    const bool acceptAny = clientAuth == kWebClientRequest || clientAuth == kWebClientRequireAny;
    SSL_CTX_set_verify(context, mode, acceptAny ? AcceptAnyCertificate : nullptr);
    return context;
}

void FreeContext(void* context) {
    SSL_CTX_free(static_cast<SSL_CTX*>(context));
}

void* NewSession(void* context, intptr_t socket) {
    SSL* session = SSL_new(static_cast<SSL_CTX*>(context));
    if (session == nullptr) {
        return nullptr;
    }
    if (SSL_set_fd(session, static_cast<int>(socket)) != 1) {
        SSL_free(session);
        return nullptr;
    }
    SSL_set_accept_state(session);
    return session;
}

void FreeSession(void* session) {
    SSL_free(static_cast<SSL*>(session));
}

long Outcome(SSL* session, int result) {
    if (result > 0) {
        return result;
    }
    const int reason = SSL_get_error(session, result);
    ERR_clear_error();
    switch (reason) {
    case SSL_ERROR_WANT_READ: return kWebWantRead;
    case SSL_ERROR_WANT_WRITE: return kWebWantWrite;
    case SSL_ERROR_ZERO_RETURN: return 0;
    default: return kWebFailed;
    }
}

long Handshake(void* session) {
    SSL* ssl = static_cast<SSL*>(session);
    const long result = Outcome(ssl, SSL_do_handshake(ssl));
    return result == 0 ? kWebFailed : result;
}

long Read(void* session, char* buffer, size_t size) {
    SSL* ssl = static_cast<SSL*>(session);
    size_t read = 0;
    const int result = SSL_read_ex(ssl, buffer, size, &read);
    return result == 1 ? static_cast<long>(read) : Outcome(ssl, result);
}

long Write(void* session, const char* data, size_t size) {
    SSL* ssl = static_cast<SSL*>(session);
    size_t written = 0;
    const int result = SSL_write_ex(ssl, data, size, &written);
    if (result == 1) {
        return static_cast<long>(written);
    }
    const long outcome = Outcome(ssl, result);
    return outcome == 0 ? kWebFailed : outcome;
}

void Shutdown(void* session) {
    SSL_shutdown(static_cast<SSL*>(session));
    ERR_clear_error();
}

const StatusWebModule kModule = {
    kWebModuleVersion, CheckPassword, NewContext, FreeContext, NewSession,
    FreeSession,       Handshake,     Read,       Write,       Shutdown,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const StatusWebModule* StatusWebModuleEntry() {
    return &kModule;
}
