#pragma once

#include <string>
#include <utility>

#include "vantorell/Platform/Http/HttpTransport.hpp"

/// Answers every request at once with one reply, on the calling thread, so that only
/// HttpRequest's own work is timed: building, signing, the token read, parsing and logging.
class AnsweringTransport final : public vantorell::platform::HttpTransport {
public:
    explicit AnsweringTransport(std::string reply) : reply_(std::move(reply)) {}
    void send(vantorell::platform::TransportRequest, vantorell::platform::TransportCompletion completion) override {
        vantorell::platform::TransportResult result;
        result.data = reply_;
        result.status = 200;
        completion(std::move(result));
    }
    void waitIdle() override {}

private:
    std::string reply_;
};
