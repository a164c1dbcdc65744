#pragma once

// What the loopback test servers share: a listening socket on 127.0.0.1 on a free port, and closing
// a descriptor once.

#include <cstdint>
#include <string>

namespace vantorell::testing {

struct LoopbackListener {
    int fd = -1;
    std::uint16_t port = 0;
};

/// A socket listening on 127.0.0.1 on a port the system chose; `socketFlags` are added to
/// SOCK_STREAM | SOCK_CLOEXEC. Throws std::runtime_error beginning with `server` when it cannot.
LoopbackListener listenOnLoopback(int socketFlags, const std::string& server);

/// Closes `fd` unless it is closed already, and marks it closed.
void closeQuietly(int& fd);

}  // namespace vantorell::testing
