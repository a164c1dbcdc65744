#include "testing/LoopbackListener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vantorell::testing {

LoopbackListener listenOnLoopback(int socketFlags, const std::string& server) {
    LoopbackListener listener;
    listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | socketFlags, 0);
    if (listener.fd < 0) throw std::runtime_error(server + ": socket failed");
    int on = 1;
    ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets bind choose a free port, which getsockname then reads back into address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd, SOMAXCONN) != 0 ||
        ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Taken before closeQuietly, whose close call may change errno.
        const std::string reason = std::strerror(errno);
        closeQuietly(listener.fd);
        throw std::runtime_error(server + ": cannot listen: " + reason);
    }
    listener.port = ntohs(address.sin_port);
    return listener;
}

void closeQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    // Reset to -1 so a second call closes nothing.
    fd = -1;
}

}  // namespace vantorell::testing
