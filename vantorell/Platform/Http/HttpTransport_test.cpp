/*
 * Tests that the process-wide default transport is the libcurl one unless another is installed,
 * and that the recording test transport keeps every request and answers on a thread of its own.
 */
#include "vantorell/Platform/Http/HttpTransport.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "testing/RecordingTransport.hpp"
#include "vantorell/Platform/Http/CurlTransport.hpp"

namespace vantorell::platform {
namespace {

TEST(HttpTransport, TheDefaultIsTheCurlTransportUnlessATestInstallsAnother) {
    auto builtIn = HttpTransport::defaultTransport();
    EXPECT_NE(dynamic_cast<CurlTransport*>(builtIn.get()), nullptr);
    // A second call hands back the same object, not a new transport.
    EXPECT_EQ(HttpTransport::defaultTransport(), builtIn);

    auto recording = std::make_shared<testing::RecordingTransport>();
    HttpTransport::setDefault(recording);
    EXPECT_EQ(HttpTransport::defaultTransport(), recording);

    // The built-in transport was kept, so clearing the installed one returns the very same object
    // and leaves the process default as it was.
    HttpTransport::setDefault(nullptr);
    EXPECT_EQ(HttpTransport::defaultTransport(), builtIn);
}

TEST(HttpTransport, TheRecordingTransportKeepsRequestsAndAnswersOnItsOwnThread) {
    testing::RecordingTransport transport;
    transport.respondWith([](const TransportRequest& request) {
        // POST gets a reply with status 201, any other method a failure.
        return request.method == "POST" ? testing::RecordingTransport::reply("{\"posted\":1}", 201)
                                        : testing::RecordingTransport::failure();
    });
    TransportRequest post;
    post.method = "POST";
    post.url = "http://127.0.0.1:1/a";
    post.body = "x=1";
    // The promise carries the completion's thread id back to the test thread, where the comparison
    // can run after get().
    std::promise<std::pair<TransportResult, std::thread::id>> answered;
    transport.send(post, [&](TransportResult result) {
        answered.set_value({std::move(result), std::this_thread::get_id()});
    });
    auto [result, thread] = answered.get_future().get();
    EXPECT_EQ(result.data, "{\"posted\":1}");
    EXPECT_EQ(result.status, 201);
    EXPECT_NE(thread, std::this_thread::get_id());
    ASSERT_TRUE(transport.lastRequest());
    EXPECT_EQ(transport.lastRequest()->body, "x=1");

    // A default request is a GET, so the responder fails it and no data arrives.
    transport.send(TransportRequest{}, [](TransportResult result) { EXPECT_FALSE(result.data); });
    // Waiting lets that completion finish before the requests are counted; the failed request is
    // recorded too.
    transport.waitIdle();
    EXPECT_EQ(transport.requests().size(), 2u);
}

}  // namespace
}  // namespace vantorell::platform
