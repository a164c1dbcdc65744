/*
 * A loopback HTTP/1.1 server that runs one background thread. The thread polls a wake eventfd, the
 * listening socket and every open connection. Each connection reads one request head plus its
 * Content-Length body, records the request under mutex_, and picks a reply: the responder first,
 * then the per-path script, then the default. The reply is written out, possibly delayed,
 * trickled, held until released, cut short or dropped. Other threads change the script and read
 * the recorded requests under mutex_, and releaseHeldReplies and stop write to the eventfd to wake
 * the loop. Each connection is closed once its reply is sent or abandoned.
 */
#include "testing/TestHttpServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "testing/LoopbackListener.hpp"

namespace vantorell::testing {

namespace {

using Clock = std::chrono::steady_clock;

// A request head larger than this, or a body larger than that, ends the connection: the
// server is for tests and never has to hold more than a few replies' worth.
constexpr std::size_t maxHeadBytes = 1 << 20;
// A head of 1 MiB or a body of 256 MiB; readFrom checks the declared Content-Length against this
// before reading any body.
constexpr std::size_t maxBodyBytes = std::size_t{256} << 20;

// ASCII-only case folding; because both ranges are given, strings of different lengths never
// match, so "content-length" equals "Content-Length" but "Content-Len" does not.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Only spaces and tabs are stripped; used on header values after the colon.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Codes not listed still get a phrase, so the status line always has three parts.
const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Parses "METHOD SP target SP version CRLF (name: value CRLF)*" (the blank line excluded).
std::optional<RecordedRequest> parseHead(std::string_view head) {
    RecordedRequest request;
    auto lineEnd = head.find("\r\n");
    std::string_view requestLine = head.substr(0, lineEnd);
    // The target is everything between the first and last space, so "GET /a b HTTP/1.1" gives
    // target "/a b". A line with a single space fails, because both finds return the same index.
    auto firstSpace = requestLine.find(' ');
    auto lastSpace = requestLine.rfind(' ');
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) return std::nullopt;
    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1));
    request.version = std::string(requestLine.substr(lastSpace + 1));
    if (request.method.empty() || request.target.empty()) return std::nullopt;

    // A header line without a colon, or starting with one, rejects the whole head, and readFrom
    // then ends the connection.
    while (lineEnd != std::string_view::npos) {
        auto start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string_view line = head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
        if (line.empty()) continue;
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    return request;
}

// No header means no body. A value that from_chars does not consume entirely, such as "12abc" or
// "-1", gives nullopt, which readFrom treats as a bad request.
std::optional<std::size_t> contentLength(const RecordedRequest& request) {
    auto text = request.header("Content-Length");
    if (!text) return std::size_t{0};
    std::size_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// Writes only the head, so startReply can measure its size. Content-Length is added from the body
// unless the reply sets one itself (matched case-insensitively), which lets a reply declare a
// length its body doesn't have.
std::string serialise(const ScriptedReply& reply) {
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : reply.headers) {
        hasLength = hasLength || equalsIgnoringCase(name, "Content-Length");
        out += name + ": " + value + "\r\n";
    }
    if (!hasLength) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    return out;
}

}  // namespace

// "/a?b=1" gives "/a"; without '?' find returns npos and the whole target is kept.
std::string RecordedRequest::path() const { return target.substr(0, target.find('?')); }

std::string RecordedRequest::query() const {
    auto mark = target.find('?');
    return mark == std::string::npos ? std::string() : target.substr(mark + 1);
}

// With repeated headers, the first one received wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

ScriptedReply ScriptedReply::json(std::string body, int status) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = std::move(body);
    return reply;
}

ScriptedReply ScriptedReply::redirect(std::string location, int status) {
    ScriptedReply reply;
    reply.status = status;
    reply.headers = {{"Location", std::move(location)}};
    return reply;
}

// Connection state is read and changed only on the loop thread (and in stop after the join), so it
// needs no lock.
struct TestHttpServer::Connection {
    enum class Phase { Reading, Writing };

    int fd = -1;
    Phase phase = Phase::Reading;
    std::string input;
    std::optional<std::size_t> headLength;  // head bytes including the blank line, once known
    std::size_t bodyLength = 0;

    std::string output;
    std::size_t sent = 0;
    std::size_t sendLimit = 0;  // close once this many bytes have gone out
    bool dropBeforeReply = false;
    // Zero means no trickling: each POLLOUT sends as much as the socket takes.
    std::size_t trickleBytes = 0;
    Clock::duration trickleInterval{};
    std::optional<Clock::time_point> resumeAt;  // nothing is written before then
    std::optional<std::uint64_t> heldUntil;     // nothing is written before this many releases
    bool finished = false;
};

// The listening socket is closed by hand if eventfd fails, because a throwing constructor never
// reaches the destructor. The thread starts last, so run sees every descriptor already set.
TestHttpServer::TestHttpServer() {
    defaultReply_ = ScriptedReply::json("{}");

    const auto listener = listenOnLoopback(SOCK_NONBLOCK, "test server");
    listenFd_ = listener.fd;
    port_ = listener.port;

    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        closeQuietly(listenFd_);
        throw std::runtime_error("test server: eventfd failed");
    }
    thread_ = std::thread([this] { run(); });
}

TestHttpServer::~TestHttpServer() { stop(); }

std::string TestHttpServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void TestHttpServer::on(const std::string& path, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    script_[path] = std::move(reply);
}

void TestHttpServer::setDefaultReply(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    defaultReply_ = std::move(reply);
}

void TestHttpServer::respondWith(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t TestHttpServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

// Returns false on timeout. startReply notifies after each request is recorded.
bool TestHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void TestHttpServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// releases_ only grows. A reply held when releases_ was N waits for N + 1, so one call frees every
// reply held so far but none held afterwards. Held connections are not polled for writing, so the
// eventfd write is what makes the loop recheck them.
void TestHttpServer::releaseHeldReplies() {
    {
        std::lock_guard lock(mutex_);
        ++releases_;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

// A second call returns at once. The wake makes the loop see stopping_ at the top of its next
// round, and sockets are closed only after the join, so the loop never polls a closed descriptor.
void TestHttpServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    for (auto& connection : connections_) closeQuietly(connection->fd);
    connections_.clear();
    closeQuietly(listenFd_);
    closeQuietly(wakeFd_);
}

// The responder is copied under the lock and called without it, so it runs without holding mutex_.
// If it returns nullopt, the script is used. If it throws, the reply is a 500. The script is keyed
// by path without the query.
ScriptedReply TestHttpServer::replyFor(const RecordedRequest& request) const {
    Responder responder;
    {
        std::lock_guard lock(mutex_);
        responder = responder_;
    }
    if (responder) {
        try {
            if (auto reply = responder(request)) return std::move(*reply);
        } catch (...) {
            return ScriptedReply::json(R"({"Message":"The test server's responder failed"})", 500);
        }
    }
    std::lock_guard lock(mutex_);
    auto entry = script_.find(request.path());
    return entry == script_.end() ? defaultReply_ : entry->second;
}

// fds[0] is the wake eventfd, fds[1] the listener, and fds[i] is connections_[i - 2]. A writing
// connection waiting on a delay or a release is polled with no events, so only errors and hangups
// come back for it.
void TestHttpServer::run() {
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        fds.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        for (auto& connection : connections_) {
            short events = 0;
            if (connection->phase == Connection::Phase::Reading) events = POLLIN;
            else if (!connection->resumeAt && !connection->heldUntil) events = POLLOUT;
            fds.push_back({connection->fd, events, 0});
        }
        // A poll failure other than EINTR ends the thread without notice.
        if (::poll(fds.data(), fds.size(), pollTimeoutMs()) < 0 && errno != EINTR) return;

        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto read = ::read(wakeFd_, &count, sizeof count);
        }
        if (fds[1].revents & POLLIN) acceptConnections();
        for (std::size_t i = 2; i < fds.size(); ++i) {
            auto& connection = *connections_[i - 2];
            auto revents = fds[i].revents;
            // Readable data takes precedence over a hangup; recv then returns 0 and finishes the
            // connection.
            if (revents & POLLIN) readFrom(connection);
            else if (revents & POLLOUT) writeTo(connection);
            else if (revents & (POLLERR | POLLHUP | POLLNVAL)) connection.finished = true;
        }
        // Timers and releases are applied after the I/O, so a cleared wait takes effect in the
        // next round's poll set.
        fireTimers();
        releaseConnections();
        // Connections accepted during this round sit past the polled ones and are kept.
        std::erase_if(connections_, [](const auto& connection) {
            if (!connection->finished) return false;
            closeQuietly(connection->fd);
            return true;
        });
    }
}

// Accepts until accept4 fails: EAGAIN on the non-blocking listener once the backlog is empty, or
// any other error.
void TestHttpServer::acceptConnections() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connections_.push_back(std::move(connection));
    }
}

void TestHttpServer::readFrom(Connection& connection) {
    char buffer[64 * 1024];
    ssize_t received = ::recv(connection.fd, buffer, sizeof buffer, 0);
    if (received < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) connection.finished = true;
        return;
    }
    if (received == 0) {  // the client gave up before its request was complete
        connection.finished = true;
        return;
    }
    connection.input.append(buffer, static_cast<std::size_t>(received));

    if (!connection.headLength) {
        auto end = connection.input.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (connection.input.size() > maxHeadBytes) connection.finished = true;
            return;
        }
        connection.headLength = end + 4;
        auto head = parseHead(std::string_view(connection.input).substr(0, end));
        auto length = head ? contentLength(*head) : std::nullopt;
        if (!length || *length > maxBodyBytes) {
            connection.finished = true;
            return;
        }
        connection.bodyLength = *length;
    }
    // Waits until the full body has arrived; each later recv appends and rechecks.
    if (connection.input.size() < *connection.headLength + connection.bodyLength) return;

    // This parse repeats the one above on the same bytes (headLength - 4 is the earlier end), so
    // it succeeds. Any bytes past the body are discarded when startReply clears input.
    auto request = parseHead(std::string_view(connection.input).substr(0, *connection.headLength - 4));
    request->body = connection.input.substr(*connection.headLength, connection.bodyLength);
    startReply(connection, std::move(*request));
}

void TestHttpServer::startReply(Connection& connection, RecordedRequest request) {
    ScriptedReply reply = replyFor(request);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
        // For example, with releases_ at 2 the reply is written only after the third release.
        if (reply.held) connection.heldUntil = releases_ + 1;
    }
    recorded_.notify_all();

    connection.phase = Connection::Phase::Writing;
    connection.input.clear();
    connection.output = serialise(reply);
    auto headSize = connection.output.size();
    connection.output += reply.body;
    // With Drop::MidReply, a 80-byte head and an 11-byte body give a sendLimit of 80 + 5 = 85, so
    // the connection closes partway through the body.
    connection.sendLimit = reply.drop == ScriptedReply::Drop::MidReply ? headSize + reply.body.size() / 2
                                                                       : connection.output.size();
    connection.dropBeforeReply = reply.drop == ScriptedReply::Drop::BeforeReply;
    connection.trickleBytes = reply.trickleBytes;
    connection.trickleInterval = reply.trickleInterval;
    // A delay takes precedence, and fireTimers later finishes a drop-before-reply. A held drop
    // waits for its release, after which writeTo closes without writing. An undelayed, unheld drop
    // closes at once.
    if (reply.delay.count() > 0) connection.resumeAt = Clock::now() + reply.delay;
    else if (connection.dropBeforeReply && !connection.heldUntil) connection.finished = true;
}

void TestHttpServer::writeTo(Connection& connection) {
    if (connection.dropBeforeReply) {
        connection.finished = true;
        return;
    }
    // MSG_NOSIGNAL keeps a vanished client from raising SIGPIPE; the failure instead ends the
    // connection.
    std::size_t budget = connection.sendLimit - connection.sent;
    if (connection.trickleBytes > 0) budget = std::min(budget, connection.trickleBytes);
    while (budget > 0) {
        ssize_t written = ::send(connection.fd, connection.output.data() + connection.sent, budget, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) connection.finished = true;
            break;
        }
        connection.sent += static_cast<std::size_t>(written);
        budget -= static_cast<std::size_t>(written);
    }
    if (connection.sent >= connection.sendLimit) {
        connection.finished = true;
    } else if (connection.trickleBytes > 0 && budget == 0) {
        connection.resumeAt = Clock::now() + connection.trickleInterval;
    }
}

// Returns -1 when nothing is timed, so poll waits for an event. The wait is rounded up, so 2.3 ms
// left gives 3 and poll does not wake just before the deadline. A passed deadline gives 0, and the
// clamp keeps a long delay within int.
int TestHttpServer::pollTimeoutMs() const {
    std::optional<Clock::time_point> earliest;
    for (const auto& connection : connections_) {
        if (connection->resumeAt && (!earliest || *connection->resumeAt < *earliest)) earliest = connection->resumeAt;
    }
    if (!earliest) return -1;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*earliest - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(wait, 0, std::numeric_limits<int>::max()));
}

// Clearing resumeAt makes a writing connection polled for POLLOUT again, unless it is still held.
// A delayed drop-before-reply ends here without writing.
void TestHttpServer::fireTimers() {
    auto now = Clock::now();
    for (auto& connection : connections_) {
        if (connection->resumeAt && *connection->resumeAt <= now) {
            connection->resumeAt.reset();
            if (connection->dropBeforeReply) connection->finished = true;
        }
    }
}

// releases_ is copied under the lock; the held connections themselves belong to the loop thread.
void TestHttpServer::releaseConnections() {
    std::uint64_t releases = 0;
    {
        std::lock_guard lock(mutex_);
        releases = releases_;
    }
    for (auto& connection : connections_) {
        if (connection->heldUntil && *connection->heldUntil <= releases) connection->heldUntil.reset();
    }
}

}  // namespace vantorell::testing
