#include "vantorell/Platform/Http/CurlTransport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantorell/Platform/Http/DeadlineQueue.hpp"
#include "vantorell/Platform/Http/UrlOrigin.hpp"
#include "vantorell/Platform/Http/WorkerPool.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The transport whose I/O loop the current thread runs, if any.
thread_local const void* currentIoLoop = nullptr;

constexpr int maxRedirects = 10;
constexpr const char* noProxyHosts = "127.0.0.1,localhost";
// Time-outs beyond this are taken as "as long as it takes", and negative ones as zero; it keeps
// the deadline arithmetic from overflowing for a caller who passes milliseconds::max() or min().
constexpr std::chrono::milliseconds longestTimeout = std::chrono::hours(24 * 365);

std::chrono::milliseconds bounded(std::chrono::milliseconds timeout) {
    return std::clamp(timeout, std::chrono::milliseconds::zero(), longestTimeout);
}

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// RFC 9110 token characters: what a method or a header name may be made of. Anything else
// (blanks, CR, LF) could change the request line or add a header.
bool isToken(std::string_view text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
        return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

bool isHeaderValue(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool isCredential(const HttpHeader& header) {
    return header.credential || asciiLowercase(header.name) == "authorization";
}

bool isFollowedRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A 307 or 308 sends the request again as it is, body included: a login body carries the
// user's password, so such a redirect is followed only to the origin the request was made for.
bool resendsTheBody(long status) { return status == 307 || status == 308; }

// What a URL holds after its origin: the path, the query and the fragment, as written.
std::string_view pathAndQueryOf(std::string_view url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return {};
    const auto originEnd = url.find_first_of("/?#", schemeEnd + 3);
    return originEnd == std::string_view::npos ? std::string_view() : url.substr(originEnd);
}

// The path and the query may carry a user's id or a token: should the transport's reason ever
// quote them, they are taken out, the whole first and then each on its own.
std::string withoutPathOrQuery(std::string reason, std::string_view url) {
    const auto pathAndQuery = pathAndQueryOf(url);
    const auto query = pathAndQuery.substr(std::min(pathAndQuery.find('?'), pathAndQuery.size()));
    const auto path = pathAndQuery.substr(0, pathAndQuery.find_first_of("?#"));
    for (auto part : {pathAndQuery, query, path}) {
        if (part.size() > 1) reason = replaceAll(reason, part, "");
    }
    return reason;
}

// The log line for a request that got no reply: where it went (origin only) and why.
std::string failureLine(const UrlOrigin& origin, std::string_view url, const std::string& reason) {
    return "request to " + origin.text() + " failed: " + withoutPathOrQuery(reason, url);
}

TransportResult failure(std::string error, long status = 0) {
    TransportResult result;
    result.status = status;
    result.error = std::move(error);
    return result;
}

// Easy handles of finished requests, kept for the next ones: making and freeing a handle for each
// request costs the I/O thread more than resetting one. A handle is reset to libcurl's defaults as
// it comes back, so the next request sees nothing of the last one's options, headers or reply; the
// TLS session cache it keeps across a reset is never used (see setSessionOptions), and the
// connection went with the request (see the same). No more are kept than ever ran at once.
// I/O thread only.
class IdleHandles {
public:
    IdleHandles() = default;
    IdleHandles(const IdleHandles&) = delete;
    IdleHandles& operator=(const IdleHandles&) = delete;
    ~IdleHandles() {
        for (CURL* easy : handles_) curl_easy_cleanup(easy);
    }

    /// A reset handle, or a new one; null when libcurl could not make one.
    CURL* take() {
        if (handles_.empty()) return curl_easy_init();
        CURL* easy = handles_.back();
        handles_.pop_back();
        return easy;
    }

    void giveBack(CURL* easy) {
        if (handles_.size() >= CurlTransport::connectionLimit) {
            curl_easy_cleanup(easy);
            return;
        }
        curl_easy_reset(easy);
        try {
            handles_.push_back(easy);
        } catch (...) {
            curl_easy_cleanup(easy);
        }
    }

private:
    std::vector<CURL*> handles_;
};

// One request from send() to its completion, across every redirect it follows; once finished, it
// carries the result to a worker and goes back to the I/O thread to be freed (see
// ReturnedTransfers).
struct Transfer {
    TransportRequest request;  // as sent on the current hop
    TransportCompletion completion;
    Clock::time_point deadline;  // the whole exchange, from hand-over
    // The first bytes of the current hop must arrive by then: waiting for a connection slot
    // counts as time without bytes, so for the first hop this is counted from hand-over too.
    Clock::time_point firstByteDeadline;
    int redirectsLeft = maxRedirects;
    UrlOrigin origin;

    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::string received;
    bool replyTooLarge = false;
    // Made with the handle: thousands of transfers may wait without one.
    std::unique_ptr<char[]> errorText;

    TransportResult result;  // once finished
    Transfer* next = nullptr;  // in ReturnedTransfers

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
    }

    // On the I/O thread, once libcurl is done with the handle.
    void releaseHandle(IdleHandles& idleHandles) {
        if (easy) idleHandles.giveBack(std::exchange(easy, nullptr));
        if (headerList) curl_slist_free_all(std::exchange(headerList, nullptr));
        received.clear();
        replyTooLarge = false;
        errorText.reset();
    }

    std::string describe(CURLcode code) const {
        if (replyTooLarge) return "the reply is larger than " + std::to_string(request.maxReplyBytes) + " bytes";
        return errorText && errorText[0] != '\0' ? std::string(errorText.get()) : std::string(curl_easy_strerror(code));
    }
};

std::size_t appendReceived(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (length > transfer.request.maxReplyBytes - std::min(transfer.received.size(), transfer.request.maxReplyBytes)) {
        transfer.replyTooLarge = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    try {
        transfer.received.append(data, length);
        return length;
    } catch (...) {
        return 0;  // libcurl ends the transfer with a write error
    }
}

// Finished transfers that workers are done with, freed on the I/O thread. Memory made on one thread
// and freed on another takes the lock of the first thread's heap; the I/O thread, which allocates
// all the time, holds that lock so often that a worker freeing a reply would wait for it (a
// context switch) on most turns of the I/O loop. Pushed without a lock, taken all at once.
class ReturnedTransfers {
public:
    ReturnedTransfers() = default;
    ReturnedTransfers(const ReturnedTransfers&) = delete;
    ReturnedTransfers& operator=(const ReturnedTransfers&) = delete;
    ~ReturnedTransfers() { freeAll(); }

    void push(Transfer* transfer) {
        held_.fetch_add(1, std::memory_order_relaxed);
        transfer->next = head_.load(std::memory_order_relaxed);
        while (!head_.compare_exchange_weak(transfer->next, transfer, std::memory_order_release,
                                            std::memory_order_relaxed)) {
        }
    }

    void freeAll() {
        auto* transfer = head_.exchange(nullptr, std::memory_order_acquire);
        std::size_t freed = 0;
        for (; transfer; ++freed) delete std::exchange(transfer, transfer->next);
        if (freed > 0) held_.fetch_sub(freed, std::memory_order_relaxed);
    }

    /// Pushed and not yet freed.
    std::size_t held() const { return held_.load(std::memory_order_relaxed); }

private:
    std::atomic<Transfer*> head_{nullptr};
    std::atomic<std::size_t> held_{0};
};

/// The Warning for a request refused for one of its header values: without it, a stored token
/// that no header can carry fails every request that sends it with no word in the log. Told once
/// for each header name until a request carries that header out, so that it does not fill the log.
class RefusedHeaderWarnings {
public:
    void warn(const UrlOrigin& origin, const std::string& headerName) {
        {
            std::lock_guard lock(mutex_);
            if (!warned_.insert(headerName).second) return;
            anyWarned_.store(true, std::memory_order_relaxed);
        }
        Log::warning("A request to " + origin.text() + " was not sent: its header \"" + headerName +
                     "\" has a value that holds CR, LF or NUL, which no header may carry");
    }

    /// The request's headers go out: a later refusal of any of them is told again.
    void noteSent(const std::vector<HttpHeader>& headers) {
        if (!anyWarned_.load(std::memory_order_relaxed)) return;
        std::lock_guard lock(mutex_);
        for (const auto& header : headers) warned_.erase(header.name);
        anyWarned_.store(!warned_.empty(), std::memory_order_relaxed);
    }

private:
    std::mutex mutex_;
    std::set<std::string> warned_;
    std::atomic<bool> anyWarned_{false};
};

}  // namespace

class CurlTransport::Impl {
public:
    Impl() : workers_(WorkerPool::Sizing{}) {
        initialiseCurlOnce();
        multi_ = curl_multi_init();
        if (multi_) {
            curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(connectionLimit));
        }
        io_ = std::thread([this] { run(); });
    }

    ~Impl() {
        if (multi_) curl_multi_cleanup(multi_);
    }

    void send(TransportRequest request, TransportCompletion completion) {
        auto transfer = std::make_unique<Transfer>();
        const auto now = Clock::now();
        transfer->deadline = now + bounded(request.resourceTimeout);
        transfer->firstByteDeadline = now + bounded(request.requestTimeout);
        transfer->request = std::move(request);
        transfer->completion = std::move(completion);
        // Checked here, on the caller's thread, to spare the I/O thread that one has to serve all.
        std::string invalid;
        const HttpHeader* refusedValue = nullptr;
        const bool valid = validate(*transfer, invalid, refusedValue);
        if (valid) {
            refusedHeaders_.noteSent(transfer->request.headers);
        } else if (refusedValue) {
            refusedHeaders_.warn(transfer->origin, refusedValue->name);
        }
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            ++outstanding_;
            if (valid && !stopping_ && multi_) {
                // One wake-up serves every request that arrives before the I/O thread looks.
                wake = incoming_.empty();
                incoming_.push_back(std::move(transfer));
            }
        }
        if (wake) curl_multi_wakeup(multi_);
        if (!transfer) return;
        if (!valid) finish(std::move(transfer), failure(std::move(invalid)));
        else finish(std::move(transfer), failure(multi_ ? "cancelled" : "the transport could not be started"));
    }

    bool isWorkerThread() const { return workers_.isWorkerThread(); }

    void trustForTesting(std::string certificatePem) { trustedForTesting_ = std::move(certificatePem); }
    std::size_t finishedRequestsHeld() const { return returned_.held(); }

    void waitIdle() {
        if (isWorkerThread()) return;  // it would wait for itself
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return outstanding_.load() == 0; });
    }

    // Ends every request in flight or waiting with a failure and stops the I/O thread.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        if (multi_) curl_multi_wakeup(multi_);
        if (io_.joinable()) io_.join();
    }

private:
    void run() {
        currentIoLoop = this;
        for (;;) {
            returned_.freeAll();
            std::vector<std::unique_ptr<Transfer>> arrived;
            bool stopping = false;
            {
                std::lock_guard lock(mutex_);
                arrived.swap(incoming_);
                stopping = stopping_;
            }
            for (auto& transfer : arrived) {
                if (stopping || !multi_) finish(std::move(transfer), failure("cancelled"));
                else admit(std::move(transfer));
            }
            if (stopping || !multi_) break;

            expireWaiting();
            startWaiting();
            int running = 0;
            curl_multi_perform(multi_, &running);
            collectFinished();
            startWaiting();
            postTurnCompletions();
            curl_multi_poll(multi_, nullptr, 0, pollTimeoutMs(), nullptr);
        }
        for (auto& [easy, transfer] : active_) {
            curl_multi_remove_handle(multi_, easy);
            finish(std::move(transfer), failure("cancelled"));
        }
        active_.clear();
        for (auto& transfer : waiting_.popAll()) finish(std::move(transfer), failure("cancelled"));
        postTurnCompletions();
    }

    void admit(std::unique_ptr<Transfer> transfer) {
        const auto deadline = std::min(transfer->deadline, transfer->firstByteDeadline);
        waiting_.push(std::move(transfer), deadline);
    }

    void expireWaiting() {
        for (auto& transfer : waiting_.popExpired(Clock::now())) {
            failInTransport(std::move(transfer), "timed out while waiting for a connection");
        }
    }

    // libcurl gets no more transfers than the connection limit: one it holds costs memory and,
    // in its own bookkeeping, time for every other, while one waiting here costs neither.
    void startWaiting() {
        while (active_.size() < connectionLimit && !waiting_.empty()) start(waiting_.popFront());
    }

    // The poll returns in time for the next waiting request's deadline.
    int pollTimeoutMs() const {
        constexpr long long longestPollMs = 1000;
        auto next = waiting_.earliestDeadline();
        if (!next) return static_cast<int>(longestPollMs);
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(wait, 0, longestPollMs));
    }

    void start(std::unique_ptr<Transfer> transfer) {
        std::string error;
        if (!configure(*transfer, error)) {
            failInTransport(std::move(transfer), std::move(error));
            return;
        }
        CURL* easy = transfer->easy;
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
            failInTransport(std::move(transfer), "the request could not be started");
            return;
        }
        active_.emplace(easy, std::move(transfer));
    }

    // `refusedValue` is given the header whose value refused the request, if one did.
    static bool validate(Transfer& transfer, std::string& error, const HttpHeader*& refusedValue) {
        auto& request = transfer.request;
        auto origin = originOf(request.url);
        if (!origin) {
            error = "unsupported URL";
            return false;
        }
        transfer.origin = *origin;
        if (request.method.empty()) request.method = "GET";
        if (!isToken(request.method)) {
            error = "invalid HTTP method";
            return false;
        }
        for (const auto& header : request.headers) {
            if (!isToken(header.name) || !isHeaderValue(header.value)) {
                error = "invalid header \"" + header.name + "\"";
                if (isToken(header.name)) refusedValue = &header;
                return false;
            }
        }
        return true;
    }

    bool configure(Transfer& transfer, std::string& error) {
        const auto now = Clock::now();
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(transfer.deadline - now);
        auto toFirstByte = std::chrono::ceil<std::chrono::milliseconds>(transfer.firstByteDeadline - now);
        if (remaining.count() <= 0 || toFirstByte.count() <= 0) {
            error = "timed out";
            return false;
        }
        transfer.easy = idleHandles_.take();
        if (!transfer.easy) {
            error = "the request could not be created";
            return false;
        }
        setHeaders(transfer);
        setMethodAndBody(transfer);
        setSessionOptions(transfer, remaining, std::min(toFirstByte, remaining));
        if (!trustedForTesting_.empty()) {
            curl_blob certificate{trustedForTesting_.data(), trustedForTesting_.size(), CURL_BLOB_COPY};
            curl_easy_setopt(transfer.easy, CURLOPT_CAINFO_BLOB, &certificate);
        }
        return true;
    }

    static void setHeaders(Transfer& transfer) {
        bool hasExpect = false;
        for (const auto& header : transfer.request.headers) {
            hasExpect = hasExpect || asciiLowercase(header.name) == "expect";
            // "Name;" is libcurl's way to send a header with an empty value ("Name:" removes it).
            auto line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
            transfer.headerList = curl_slist_append(transfer.headerList, line.c_str());
        }
        // No "Expect: 100-continue" round trip before a body.
        if (!hasExpect) transfer.headerList = curl_slist_append(transfer.headerList, "Expect:");
        curl_easy_setopt(transfer.easy, CURLOPT_HTTPHEADER, transfer.headerList);
    }

    // POST goes through CURLOPT_POST so that a 301, 302 or 303 turns it into a GET as browsers
    // do; a body on any other method (GET included) goes with the method word set explicitly.
    static void setMethodAndBody(Transfer& transfer) {
        CURL* easy = transfer.easy;
        const auto& method = transfer.request.method;
        const auto& body = transfer.request.body;
        auto attachBody = [&] {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body ? body->data() : "");
        };
        if (method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            attachBody();
        } else if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else if (body) {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
            attachBody();
        } else if (method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    }

    static void setSessionOptions(Transfer& transfer, std::chrono::milliseconds remaining,
                                  std::chrono::milliseconds toConnect) {
        CURL* easy = transfer.easy;
        auto idle = std::max<long long>(bounded(transfer.request.requestTimeout).count(), 1);
        curl_easy_setopt(easy, CURLOPT_URL, transfer.request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(toConnect.count()));
        // Idle time-out: less than one byte a second over the whole idle period ends it.
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>((idle + 999) / 1000));
        // An ephemeral session: a new connection, closed afterwards, no cookie engine, and no TLS
        // session kept in the handle for the request that uses it next.
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxyHosts);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendReceived);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        transfer.errorText = std::make_unique<char[]>(CURL_ERROR_SIZE);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorText.get());
    }

    void collectFinished() {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            CURLcode code = message->data.result;
            onDone(easy, code);
        }
    }

    void onDone(CURL* easy, CURLcode code) {
        auto entry = active_.find(easy);
        if (entry == active_.end()) return;
        auto transfer = std::move(entry->second);
        active_.erase(entry);
        curl_multi_remove_handle(multi_, easy);

        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (code != CURLE_OK) {
            auto error = transfer->describe(code);
            failInTransport(std::move(transfer), std::move(error), status);
            return;
        }
        char* location = nullptr;
        if (isFollowedRedirect(status) && curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
            location) {
            followRedirect(std::move(transfer), status, location);
            return;
        }
        TransportResult result;
        result.status = status;
        result.data = std::move(transfer->received);
        result.url = std::move(transfer->request.url);
        finish(std::move(transfer), std::move(result));
    }

    void followRedirect(std::unique_ptr<Transfer> transfer, long status, std::string location) {
        if (transfer->redirectsLeft-- == 0) {
            failInTransport(std::move(transfer), "too many redirects", status);
            return;
        }
        auto target = originOf(location);
        if (!target) {
            failInTransport(std::move(transfer), "redirect to an unsupported URL", status);
            return;
        }
        const bool sameOrigin = *target == transfer->origin;
        if (resendsTheBody(status) && !sameOrigin) {
            failInTransport(std::move(transfer), "a redirect that resends the request leads to another origin", status);
            return;
        }
        auto& request = transfer->request;
        if (!sameOrigin) std::erase_if(request.headers, isCredential);
        bool becomesGet = (status == 303 && request.method != "HEAD") ||
                          ((status == 301 || status == 302) && request.method == "POST");
        if (becomesGet) {
            request.method = "GET";
            request.body.reset();
        }
        request.url = std::move(location);
        transfer->origin = *target;
        transfer->firstByteDeadline = Clock::now() + bounded(request.requestTimeout);
        transfer->releaseHandle(idleHandles_);
        start(std::move(transfer));
    }

    // A request that ends without a reply to hand over. The host's callbacks only learn that it
    // failed, so the reason goes to the log, on the worker thread just before the completion:
    // a slow log sink then holds up that completion, never the transfers in flight.
    void failInTransport(std::unique_ptr<Transfer> transfer, std::string reason, long status = 0) {
        auto line = failureLine(transfer->origin, transfer->request.url, reason);
        transfer->completion = [line = std::move(line), completion = std::move(transfer->completion)](
                                   TransportResult result) {
            Log::warning(line);
            if (completion) completion(std::move(result));
        };
        finish(std::move(transfer), failure(std::move(reason), status));
    }

    // Hands the result to a worker thread. The handle goes back to the idle ones here, where it
    // was made (a transfer finished on the caller's thread in send() never had one). The transfer
    // carries the result and comes back to this thread once the worker is done with it (see
    // ReturnedTransfers); the task holds no more than two pointers, which std::function keeps
    // without allocating.
    void finish(std::unique_ptr<Transfer> transfer, TransportResult result) {
        transfer->releaseHandle(idleHandles_);
        transfer->result = std::move(result);
        Transfer* const posted = transfer.get();
        postCompletion([this, posted] { deliver(posted); });
        transfer.release();  // the task owns it now
    }

    // On a worker. The callback gets a copy of the result made on this thread, so that the host
    // frees memory of this thread's own; the I/O thread frees the original.
    void deliver(Transfer* transfer) {
        // The caller's callback and what it captured are released before the request counts as
        // settled, so that nothing of it outlives waitIdle(); the transfer goes back before that
        // too, since the transport may go once the last request is settled.
        struct Settle {
            Impl& impl;
            Transfer* transfer;
            ~Settle() {
                try {
                    transfer->completion = nullptr;
                } catch (...) {
                }
                impl.returned_.push(transfer);
                impl.settleOne();
            }
        } settle{*this, transfer};
        if (transfer->completion) transfer->completion(TransportResult(transfer->result));
    }

    // On the I/O thread a completion waits for the end of the loop's turn, so that the turn's
    // completions cost the pool one lock and at most one wake-up; each stays a task of its own, so
    // that one that blocks (on a nested request, say) holds up no other.
    void postCompletion(std::function<void()> task) {
        if (currentIoLoop == this) turnCompletions_.push_back(std::move(task));
        else workers_.post(std::move(task));
    }

    void postTurnCompletions() {
        if (turnCompletions_.empty()) return;
        workers_.postEach(turnCompletions_);
    }

    // The lock is taken only by the last one out, which must not notify between a waiter's
    // look at the count and its sleep.
    void settleOne() {
        if (outstanding_.fetch_sub(1) != 1) return;
        std::lock_guard lock(mutex_);
        idle_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::unique_ptr<Transfer>> incoming_;
    std::atomic<std::size_t> outstanding_{0};
    bool stopping_ = false;

    CURLM* multi_ = nullptr;
    std::thread io_;
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;  // I/O thread only
    DeadlineQueue<std::unique_ptr<Transfer>> waiting_;              // I/O thread only
    std::vector<std::function<void()>> turnCompletions_;            // I/O thread only
    IdleHandles idleHandles_;                                       // I/O thread only
    ReturnedTransfers returned_;  // freed on the I/O thread, and what is left when it is gone
    std::string trustedForTesting_;  // set before the first request, read on the I/O thread
    RefusedHeaderWarnings refusedHeaders_;

    WorkerPool workers_;  // last: its threads are joined before the rest goes
};

CurlTransport::CurlTransport() : impl_(std::make_unique<Impl>()) {}

CurlTransport::~CurlTransport() {
    impl_->stop();
    if (!impl_->isWorkerThread()) {
        impl_->waitIdle();
        return;
    }
    // Dropped from inside one of its own completions: that completion and the others still
    // queued need the transport until they return, so it is let go on a thread of its own.
    std::thread([impl = std::move(impl_)] { impl->waitIdle(); }).detach();
}

void CurlTransport::send(TransportRequest request, TransportCompletion completion) {
    impl_->send(std::move(request), std::move(completion));
}

void CurlTransport::waitIdle() { impl_->waitIdle(); }

void CurlTransport::trustForTesting(std::string certificatePem) { impl_->trustForTesting(std::move(certificatePem)); }

std::size_t CurlTransport::finishedRequestsHeldForTesting() const { return impl_->finishedRequestsHeld(); }

}  // namespace vantorell::platform
