#include "vantorell/Utilities/ReplacedSecrets.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

struct Kept {
    std::uint64_t at;  // in the order of the changes: a Watch taken at `from` needs those at `from` or later
    ReplacedSecrets::Replaced replaced;
};

struct State {
    std::mutex mutex;
    std::uint64_t next = 0;
    std::uint64_t lostBefore = 0;  // a Watch taken before this lost texts past the bound
    // How many Watches were taken at each point: most requests are sent with nothing changed
    // since the last one, so taking a Watch most often only counts one more at the latest point.
    std::map<std::uint64_t, std::size_t> watching;
    std::deque<Kept> kept;
    std::size_t keptBytes = 0;

    void keepLocked(ReplacedSecrets::Kind kind, std::string_view text) {
        if (text.empty()) return;
        // Kept again as the latest: every Watch that saw it before sees it still.
        const auto same = std::find_if(kept.begin(), kept.end(), [&](const Kept& earlier) {
            return earlier.replaced.kind == kind && earlier.replaced.text == text;
        });
        if (same != kept.end()) {
            keptBytes -= same->replaced.text.size();
            kept.erase(same);
        }
        kept.push_back({next++, {kind, std::string(text)}});
        keptBytes += text.size();
        while (kept.size() > ReplacedSecrets::kMostKept || keptBytes > ReplacedSecrets::kMostKeptBytes) {
            lostBefore = kept.front().at + 1;
            keptBytes -= kept.front().replaced.text.size();
            kept.pop_front();
        }
    }

    /// Lets go of what no request in flight still needs.
    void forgetUnneededLocked() {
        if (watching.empty()) {
            kept.clear();
            keptBytes = 0;
            return;
        }
        while (!kept.empty() && kept.front().at < watching.begin()->first) {
            keptBytes -= kept.front().replaced.text.size();
            kept.pop_front();
        }
    }
};

State& state() {
    static auto* state = new State;  // never destroyed: late replies may log at exit
    return *state;
}

std::string_view textOf(const std::optional<platform::PropertyValue>& value) {
    const auto* text = value ? value->as<std::string>() : nullptr;
    return text ? std::string_view(*text) : std::string_view();
}

}  // namespace

ReplacedSecrets::Watch::~Watch() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const auto at = s.watching.find(from_);
    if (--at->second == 0) {
        s.watching.erase(at);
        s.forgetUnneededLocked();
    }
}

std::optional<std::vector<ReplacedSecrets::Replaced>> ReplacedSecrets::Watch::since() const {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (from_ < s.lostBefore) return std::nullopt;
    std::vector<Replaced> texts;
    for (const auto& kept : s.kept) {
        if (kept.at >= from_) texts.push_back(kept.replaced);
    }
    return texts;
}

// A token changes in the settings wherever it is written in this process, by a setter or by the
// host straight through them: each change tells what it replaced while a request is in flight.
// The settings keep one such watch, which only this class may set.
void ReplacedSecrets::watchStoredTokens() {
    static const bool watching = [] {
        platform::Settings::shared().watchValues(
            VantorellUserDefaults::storedTokenKeys(),
            [] {
                auto& s = state();
                std::lock_guard lock(s.mutex);
                return !s.watching.empty();
            },
            [](const std::string&, const std::optional<platform::PropertyValue>& before,
               const std::optional<platform::PropertyValue>& after) {
                ReplacedSecrets::changed(ReplacedSecrets::Kind::Token, textOf(before), textOf(after));
            });
        return true;
    }();
    (void)watching;
}

std::shared_ptr<const ReplacedSecrets::Watch> ReplacedSecrets::watch() {
    watchStoredTokens();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.watching[s.next];
    // One allocation for the Watch and its count; the class is local so as to reach its constructor.
    struct Taken : Watch {
        explicit Taken(std::uint64_t from) : Watch(from) {}
    };
    return std::make_shared<const Taken>(s.next);
}

void ReplacedSecrets::changed(Kind kind, std::string_view before, std::string_view after) {
    if (before == after) return;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.watching.empty()) return;
    s.keepLocked(kind, before);
    s.keepLocked(kind, after);
}

}  // namespace vantorell
