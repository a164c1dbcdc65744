#pragma once

// The texts that the stored secrets held and gave way to while requests were in flight: a reply
// may echo the token or password that stood when its request was sent, or one that stood for a
// moment while it was on its way, and its Debug lines must mask each of them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell {

/// Process-wide. A request takes a Watch when it is sent and lets it go with its reply; a setter
/// of a stored secret tells every text that it replaces and the one it stores. The texts are kept
/// only while a Watch taken before them lives, and at most kMostKept of them, of kMostKeptBytes
/// in all: past either bound the oldest go, and a Watch that needed them can no longer say what
/// stood (since() gives nothing). With no request in flight nothing is kept.
class ReplacedSecrets {
public:
    /// How a text was stored, and so which forms of it a reply may echo.
    enum class Kind { Token, Password };

    struct Replaced {
        Kind kind;
        std::string text;
    };

    static constexpr std::size_t kMostKept = 32;
    static constexpr std::size_t kMostKeptBytes = 1024 * 1024;

    /// One request in flight, from when it is sent until its reply is handled.
    class Watch {
    public:
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

        /// The texts that a stored secret held and gave way to, or was given, since the Watch
        /// was taken, oldest first (none when nothing changed); nullopt when some of them went
        /// past the bound.
        std::optional<std::vector<Replaced>> since() const;

    private:
        friend class ReplacedSecrets;
        explicit Watch(std::uint64_t from) : from_(from) {}
        std::uint64_t from_;
    };

    /// A Watch for a request being sent.
    static std::shared_ptr<const Watch> watch();

    /// A stored secret of `kind` held `before` and now holds `after`: both are kept for the
    /// requests in flight (those sent before the change may carry or be answered with either).
    /// Nothing is kept when no request is in flight, or when the text did not change.
    static void changed(Kind kind, std::string_view before, std::string_view after);

private:
    /// Has every change of a stored token in this process's settings tell what it replaced, from
    /// the first Watch on: before it, there is nothing to tell.
    static void watchStoredTokens();
};

}  // namespace vantorell
