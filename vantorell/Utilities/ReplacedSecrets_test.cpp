#include "vantorell/Utilities/ReplacedSecrets.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vantorell {
namespace {

using Kind = ReplacedSecrets::Kind;

/// The texts a Watch sees, or nullopt past the bound.
std::optional<std::vector<std::string>> textsSince(const ReplacedSecrets::Watch& watch) {
    const auto replaced = watch.since();
    if (!replaced) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& [kind, text] : *replaced) texts.push_back(text);
    return texts;
}

using Texts = std::optional<std::vector<std::string>>;

TEST(ReplacedSecretsTest, AWatchSeesWhatChangedWhileItLivedAndNothingIsKeptWithoutOne) {
    ReplacedSecrets::changed(Kind::Token, "before-any-watch", "still-before");
    const auto first = ReplacedSecrets::watch();
    EXPECT_EQ(textsSince(*first), Texts(std::vector<std::string>{}));
    ReplacedSecrets::changed(Kind::Token, "tok-A", "tok-B");
    ReplacedSecrets::changed(Kind::Password, "", "pw-C");   // no text: nothing to keep
    ReplacedSecrets::changed(Kind::Token, "same", "same");  // nothing changed
    const auto second = ReplacedSecrets::watch();
    ReplacedSecrets::changed(Kind::Token, "tok-B", "tok-D");  // a text kept again counts as the latest
    EXPECT_EQ(textsSince(*first), Texts({"tok-A", "pw-C", "tok-B", "tok-D"}));
    EXPECT_EQ(textsSince(*second), Texts({"tok-B", "tok-D"}));
}

TEST(ReplacedSecretsTest, PastTheBoundOnlyTheWatchesThatNeededWhatWentSeeNothing) {
    const auto older = ReplacedSecrets::watch();
    for (std::size_t i = 0; i < ReplacedSecrets::kMostKept; ++i) {
        ReplacedSecrets::changed(Kind::Password, {}, "pw-" + std::to_string(i));
    }
    ASSERT_TRUE(textsSince(*older));
    EXPECT_EQ(textsSince(*older)->size(), ReplacedSecrets::kMostKept);
    const auto later = ReplacedSecrets::watch();
    ReplacedSecrets::changed(Kind::Password, {}, "pw-one-more");
    EXPECT_EQ(textsSince(*older), std::nullopt);
    EXPECT_EQ(textsSince(*later), Texts({"pw-one-more"}));
}

// The bytes are counted over every text kept: at the bound all stay, one byte more loses the oldest.
TEST(ReplacedSecretsTest, TextsOfExactlyTheBoundInAllAreKeptAndOneByteMoreIsNot) {
    constexpr auto bound = ReplacedSecrets::kMostKeptBytes;
    const struct {
        std::size_t before, after;
        bool kept;
    } cases[] = {
        {0, bound, true},
        {bound / 2, bound - bound / 2, true},
        {0, bound + 1, false},
        {bound / 2, bound - bound / 2 + 1, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::to_string(row.before) + " then " + std::to_string(row.after) + " bytes");
        const auto watch = ReplacedSecrets::watch();
        const std::string before(row.before, 'b'), after(row.after, 'a');
        ReplacedSecrets::changed(Kind::Token, before, after);
        const auto texts = textsSince(*watch);
        EXPECT_EQ(texts.has_value(), row.kept);
        const auto expected = row.before ? std::vector{before, after} : std::vector{after};
        if (texts) {
            EXPECT_EQ(*texts, expected);
        }
    }
}

// A Watch let go frees only what no later Watch needs: a token given after the later one was
// taken stays kept for it, even when the text it replaced was nothing (so it is the only one).
TEST(ReplacedSecretsTest, AWatchLetGoKeepsWhatALaterWatchStillNeeds) {
    auto earlier = ReplacedSecrets::watch();
    ReplacedSecrets::changed(Kind::Token, "tok-x", "");
    const auto later = ReplacedSecrets::watch();
    ReplacedSecrets::changed(Kind::Token, "", "tok-z");
    earlier.reset();
    EXPECT_EQ(textsSince(*later), Texts({"tok-z"}));
}

}  // namespace
}  // namespace vantorell
