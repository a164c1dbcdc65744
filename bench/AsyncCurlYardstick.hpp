#pragma once

// The fair yardstick for an asynchronous client: a bare libcurl multi handle driven from a thread
// of its own, with the transport's curl options, the same connection limit and a plain queue for
// the requests beyond it. A completion runs on that thread as soon as the transfer ends (it is
// expected to hand the result over through a condition variable and return). No validation, no
// redirects, no time-outs of its own, no worker pool: what any client must do, and nothing else.

#include <curl/curl.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantorell::bench {

class AsyncCurlYardstick {
public:
    /// ok is true when a reply arrived, whatever its status; body is the reply.
    using Completion = std::function<void(bool ok, std::string body)>;

    explicit AsyncCurlYardstick(std::size_t connectionLimit) : limit_(connectionLimit), multi_(curl_multi_init()) {
        curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(limit_));
        thread_ = std::thread([this] { run(); });
    }

    ~AsyncCurlYardstick() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        curl_multi_wakeup(multi_);
        thread_.join();
        for (auto& [easy, transfer] : active_) curl_multi_remove_handle(multi_, easy);
        active_.clear();
        curl_multi_cleanup(multi_);
    }

    AsyncCurlYardstick(const AsyncCurlYardstick&) = delete;
    AsyncCurlYardstick& operator=(const AsyncCurlYardstick&) = delete;

    void send(std::string url, std::vector<std::string> headers, Completion completion) {
        auto transfer = std::make_unique<Transfer>();
        transfer->url = std::move(url);
        transfer->headers = std::move(headers);
        transfer->completion = std::move(completion);
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            wake = incoming_.empty();
            incoming_.push_back(std::move(transfer));
        }
        if (wake) curl_multi_wakeup(multi_);
    }

private:
    struct Transfer {
        std::string url;
        std::vector<std::string> headers;
        Completion completion;
        CURL* easy = nullptr;
        curl_slist* headerList = nullptr;
        std::string received;
        char errorText[CURL_ERROR_SIZE] = {};

        ~Transfer() {
            if (easy) curl_easy_cleanup(easy);
            curl_slist_free_all(headerList);
        }
    };

    static std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
        static_cast<Transfer*>(user)->received.append(data, size * count);
        return size * count;
    }

    void run() {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (stopping_) return;
                for (auto& transfer : incoming_) waiting_.push_back(std::move(transfer));
                incoming_.clear();
            }
            startWaiting();
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
                if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
            }
            startWaiting();
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

    void startWaiting() {
        while (active_.size() < limit_ && !waiting_.empty()) {
            auto transfer = std::move(waiting_.front());
            waiting_.pop_front();
            configure(*transfer);
            curl_multi_add_handle(multi_, transfer->easy);
            active_.emplace(transfer->easy, std::move(transfer));
        }
    }

    // The options of the library's transport for a GET without a body.
    static void configure(Transfer& transfer) {
        CURL* easy = transfer.easy = curl_easy_init();
        for (const auto& header : transfer.headers) transfer.headerList = curl_slist_append(transfer.headerList, header.c_str());
        transfer.headerList = curl_slist_append(transfer.headerList, "Expect:");
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList);
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(easy, CURLOPT_URL, transfer.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 40000L);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 40000L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 40L);
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "127.0.0.1,localhost");
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, append);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorText);
    }

    void finish(CURL* easy, CURLcode code) {
        auto entry = active_.find(easy);
        if (entry == active_.end()) return;
        auto transfer = std::move(entry->second);
        active_.erase(entry);
        curl_multi_remove_handle(multi_, easy);
        auto completion = std::move(transfer->completion);
        const bool ok = code == CURLE_OK;
        std::string body = std::move(transfer->received);
        transfer.reset();
        completion(ok, std::move(body));
    }

    const std::size_t limit_;
    CURLM* multi_;
    std::thread thread_;
    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Transfer>> incoming_;
    std::deque<std::unique_ptr<Transfer>> waiting_;                 // its thread only
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;  // its thread only
};

}  // namespace vantorell::bench
