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

    const auto big = ReplacedSecrets::watch();
    ReplacedSecrets::changed(Kind::Token, {}, std::string(ReplacedSecrets::kMostKeptBytes + 1, 't'));
    EXPECT_EQ(textsSince(*big), std::nullopt);
}

}  // namespace
}  // namespace vantorell
