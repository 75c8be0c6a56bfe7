// Polling for what another thread (an audio device, a worker) makes true.
// The bounds are generous because the machines running tests are shared.
#pragma once

#include <chrono>
#include <thread>

namespace sqtest {

// Polls `condition` every `step` until it holds or `limit` passes; its last
// value.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(3000),
             std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(step);
    }
    return condition();
}

}  // namespace sqtest
