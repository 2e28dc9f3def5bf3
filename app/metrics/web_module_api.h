// The interface of status-host's web security module (status-host-web.so):
// TLS sessions and bcrypt password checks for the metrics server. It is a
// separate library, loaded only when a web configuration asks for TLS or
// basic authentication, so that a run without them maps no TLS or crypto
// library. Plain C, so that the module and status-host need share no C++
// object layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

// The results of a session call that moves bytes: above 0 bytes moved, 0 the
// peer's end, or one of these.
constexpr long kWebWantRead = -1;
constexpr long kWebWantWrite = -2;
constexpr long kWebFailed = -3;

// Client certificates, as the web configuration's client_auth_type names them.
constexpr int kWebClientNone = 0;
constexpr int kWebClientRequest = 1;
constexpr int kWebClientRequireAny = 2;
constexpr int kWebClientVerifyIfGiven = 3;
constexpr int kWebClientRequireAndVerify = 4;

constexpr int kWebModuleVersion = 1;

struct StatusWebModule {
    int version;
    // 1 when `password` matches the bcrypt `hash`, 0 when not, -1 when the
    // hash cannot be checked.
    int (*checkPassword)(const char* password, const char* hash);
    // A server context with the certificate chain and key; null with a
    // reason in `error`. `clientCa` may be null.
    void* (*newContext)(const char* certFile, const char* keyFile, int clientAuth, const char* clientCa,
                        char* error, size_t errorSize);
    void (*freeContext)(void* context);
    // A session on a connected, non-blocking socket; null without memory.
    void* (*newSession)(void* context, intptr_t socket);
    void (*freeSession)(void* session);
    // The handshake: 1 done, or kWebWantRead, kWebWantWrite, kWebFailed.
    long (*handshake)(void* session);
    long (*read)(void* session, char* buffer, size_t size);
    long (*write)(void* session, const char* data, size_t size);
    // Sends the close notification (once, without waiting for the peer's).
    void (*shutdown)(void* session);
};

// Compares all of both texts, whatever differs first, so that the time taken
// tells nothing of where they differ.
inline bool WebSameInConstantTime(const char* a, size_t aSize, const char* b, size_t bSize) {
    unsigned char differ = aSize == bSize ? 0 : 1;
    for (size_t i = 0; i < aSize && i < bSize; ++i) {
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return differ == 0;
}

// The module's one export.
using StatusWebModuleEntryFunction = const StatusWebModule* (*)();
constexpr const char* kStatusWebModuleEntry = "StatusWebModuleEntry";

}  // extern "C"
