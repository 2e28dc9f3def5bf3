// The socket calls of the metrics server: a listening socket, non-blocking
// connections, a wait on many of them and a way to wake that wait from
// another thread. One implementation per system (os/posix/, os/windows/).
#pragma once

#include "metrics/metrics_server.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace status_host::os {

// An owned socket (a descriptor on POSIX, a SOCKET on Windows), closed by
// its destructor.
class Socket {
public:
    static constexpr intptr_t kInvalid = -1;

    Socket() = default;
    explicit Socket(intptr_t native) : native_(native) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : native_(other.native_) { other.native_ = kInvalid; }
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool Valid() const { return native_ != kInvalid; }
    intptr_t Native() const { return native_; }
    void Close();

private:
    intptr_t native_ = kInvalid;
};

struct ListeningSocket {
    Socket socket;
    std::string host;  // numeric
    int port = 0;      // the one bound (the chosen one for port 0)
};

// Resolves `address`, binds and listens, non-blocking. SO_REUSEADDR (on
// Windows SO_EXCLUSIVEADDRUSE) lets a restarted server bind while old
// connections linger but never lets a second server share a port that a
// running one listens on. Nullopt with a one-line reason in `error`.
std::optional<ListeningSocket> Listen(const ServeAddress& address, std::string& error);

enum class AcceptResult { Accepted, NoneWaiting, OutOfDescriptors, Failed };
// Takes one waiting connection, non-blocking, without delay on small writes.
AcceptResult Accept(const Socket& listener, Socket& connection);

// Bytes moved (above 0), 0 at the peer's end of stream (Receive only),
// kWouldBlock when nothing can move now, kFailed for a broken connection.
constexpr long kWouldBlock = -1;
constexpr long kFailed = -2;
long Receive(const Socket& socket, char* buffer, size_t size);
long Send(const Socket& socket, const char* data, size_t size);
// Ends the sending side, so that the peer reads the end of the answer.
void ShutdownSending(const Socket& socket);

struct PollEntry {
    intptr_t socket = Socket::kInvalid;
    bool wantRead = false;
    bool wantWrite = false;
    // Set by Poll.
    bool readable = false;
    bool writable = false;
    bool broken = false;  // an error or hang-up
};
// Waits until an entry is ready or `timeoutMilliseconds` pass (-1: no limit).
// False when the wait itself failed (the entries are then unchanged).
bool Poll(std::vector<PollEntry>& entries, int timeoutMilliseconds);

// Wakes a Poll on another thread: its socket becomes readable after Wake.
class Waker {
public:
    // Nullopt with `error` set when the system gives none.
    static std::optional<Waker> Create(std::string& error);
    Waker(Waker&&) noexcept = default;
    Waker& operator=(Waker&&) noexcept = default;
    ~Waker();

    intptr_t Native() const;
    void Wake() const;
    void Drain() const;

private:
    Waker() = default;
    Socket read_;
    Socket write_;  // on Windows unused: one datagram socket sends to itself
};

// Descriptors this process may hold; on systems without such a limit a
// large number.
size_t DescriptorLimit();

}  // namespace status_host::os
