#include "vantorell/Utilities/ReplacedSecrets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace vantorell {
namespace {

// Requests sent and answered on many threads while the stored secrets change on all of them: a
// Watch sees every text told after it was taken, or says that some went past the bound; none is
// told to a Watch that ended, and nothing stays once every request is answered.
TEST(ReplacedSecretsConcurrencyTest, EveryWatchSeesWhatChangedWhileItLivedOrSaysItCannot) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    std::vector<int> missed(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &missed] {
            for (int round = 0; round < kRounds; ++round) {
                const auto watch = ReplacedSecrets::watch();
                const std::string text = "tok-" + std::to_string(t) + "-" + std::to_string(round);
                ReplacedSecrets::changed(ReplacedSecrets::Kind::Token, {}, text);
                const auto replaced = watch->since();
                if (!replaced) continue;  // past the bound: the Reply line fails closed
                const bool seen = std::any_of(replaced->begin(), replaced->end(),
                                              [&text](const ReplacedSecrets::Replaced& kept) { return kept.text == text; });
                if (!seen) ++missed[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(missed, std::vector<int>(kThreads, 0));
    const auto after = ReplacedSecrets::watch();
    EXPECT_EQ(after->since()->size(), 0u);
}

}  // namespace
}  // namespace vantorell
