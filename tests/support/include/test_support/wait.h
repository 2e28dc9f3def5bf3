// Waiting for a condition that another thread or process makes true, with a
// generous deadline (the machine may be loaded), never a fixed sleep.
#pragma once

#include <chrono>
#include <functional>

namespace test_support {

// Calls `condition` every few milliseconds until it holds or `limit` passes;
// true when it held (it is asked once more at the deadline).
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(30));

// Runs `call` on a new thread and says whether it returned within `limit` (a
// generous limit that tells a call that blocks from a slow machine). When it
// did not, `release` is called to end what holds it, and the thread is joined
// either way.
bool ReturnsWithin(std::chrono::milliseconds limit, const std::function<void()>& call,
                   const std::function<void()>& release);

// Runs `body` on a new thread, which starts outside any COM apartment, and
// waits for it to end.
void OnFreshThread(const std::function<void()>& body);

}  // namespace test_support
