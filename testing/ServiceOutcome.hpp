#pragma once

// The two callbacks of one service call, recorded, and a wait for whichever comes first.

#include <chrono>
#include <string>
#include <thread>

#include "testing/ServiceTestSupport.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"

namespace vantorell::testing {

template <class Success, class Failure = std::string>
struct ServiceOutcome {
    CallbackProbe<Success> success;
    CallbackProbe<Failure> failure;

    int calls() const { return success.calls() + failure.calls(); }

    /// Waits until either callback has been called; false after the deadline.
    bool waitForOne(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (calls() == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    /// Waits for the first callback, lets the default transport finish its work, and gives the
    /// number of callbacks that came then (1 when the call kept its promise).
    int callsOnceSettled() const {
        waitForOne();
        if (const auto transport = platform::HttpTransport::defaultTransport()) transport->waitIdle();
        return calls();
    }
};

}  // namespace vantorell::testing
