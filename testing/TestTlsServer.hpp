#pragma once

// A TLS server for tests on 127.0.0.1 on a free port, whose certificate (for 127.0.0.1, signed by
// itself) is made when the server starts. No trust store holds it, so a client that verifies
// certificates ends the handshake with a certificate problem. A client told to trust it
// (certificatePem()) gets an empty 200 reply to each request, one connection each, and the server
// counts the handshakes that resumed an earlier TLS session.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vantorell::testing {

class TestTlsServer {
public:
    /// Makes the certificate and starts listening. Throws std::runtime_error when it cannot.
    TestTlsServer();
    ~TestTlsServer();
    TestTlsServer(const TestTlsServer&) = delete;
    TestTlsServer& operator=(const TestTlsServer&) = delete;

    std::uint16_t port() const { return port_; }
    /// "https://127.0.0.1:<port>", without a trailing "/".
    std::string baseUrl() const;
    /// The server's certificate, PEM-encoded.
    std::string certificatePem() const;
    /// Handshakes so far that resumed a session of an earlier one rather than making a new one.
    std::size_t resumedHandshakes() const { return resumedHandshakes_.load(); }

private:
    struct Tls;

    void run();
    void serve(int fd);

    std::unique_ptr<Tls> tls_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> resumedHandshakes_{0};

    std::mutex mutex_;
    bool stopping_ = false;  // guarded by mutex_
    int servingFd_ = -1;     // guarded by mutex_: shut down on stop to end a handshake in progress
    std::thread thread_;
};

}  // namespace vantorell::testing
