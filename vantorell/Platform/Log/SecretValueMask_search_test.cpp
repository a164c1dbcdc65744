// A randomized search of the Reply line's masking of one reply: random secrets of 4 to 40 bytes
// (one or two), stored as a request's known secrets are, and random JSON replies that echo them in
// every way a server may (EchoedSecretReply). Each reply is logged as HttpRequest logs its Reply
// line, once around the secrets and once around their placeholder twins; no line may show a run of
// a secret, in any of the forms it may be echoed in, that its twin's line does not (SecretRuns),
// and a reply whose copies all stand in texts as the dump writes them, in numbers that it writes
// as they came, or where the line does not show them, is shown, never closed. The work of the
// masking is counted: a line that shows looked for no more than ReceivedJsonPlaces's bound of
// bytes in the dump, however many places the reply holds that the dump may write otherwise.
//
// CI runs a fixed budget with a fixed seed; a longer search (some 5 to 10 minutes) with a random seed:
//     RC_PARAMS="max_success=100000" build/default/platform_search_tests --gtest_filter='SecretValueMaskSearch.*'

#include <gtest/gtest.h>
#include <rapidcheck.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "testing/EchoedSecretReply.hpp"
#include "testing/PropertySearch.hpp"
#include "testing/SecretRuns.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Log/JsonLogDump.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Log/ReceivedJsonPlaces.hpp"
#include "vantorell/Platform/Log/SecretValueMask.hpp"

namespace vantorell::platform {
namespace {

using vantorell::testing::EchoedSecret;
using vantorell::testing::EchoedSecretReply;
using vantorell::testing::SecretRuns;

constexpr std::size_t kMostShownBytes = 64 * 1024;
constexpr std::string_view kNotShown = " bytes, not shown: it holds a known secret in a form this log cannot mask";

/// How many bytes the masking of a Reply line looked for in the dump, where it showed the line (0
/// where it closed it): ReceivedJsonPlaces on the dump that Log::appendMaskedReply writes.
std::size_t bytesLookedForShowing(std::string_view text, const Json& value, const SecretValueMask& knownSecrets, std::size_t mostShown) {
    const JsonLogDump dump(value, mostShown + knownSecrets.longestForm(), mostShown);
    const ReceivedJsonPlaces places(text, dump.text(), knownSecrets);
    return places.placesInDump() ? places.bytesLookedFor() : 0;
}

/// The Reply line of a reply with a status of 200, as HttpRequest writes it; with the bytes that
/// its masking looked for in the dump, where asked.
std::string replyLine(std::string_view text, const SecretValueMask& knownSecrets, std::size_t* lookedFor = nullptr) {
    std::string line = "Reply: ";
    const auto parsed = parseJson(text);
    if (parsed.outcome != JsonParseOutcome::Ok) return line + "(" + std::to_string(text.size()) + " bytes, status 200)";
    const std::size_t mostShown = kMostShownBytes - line.size();
    const auto shown = Log::appendMaskedReply(line, text, parsed.value, knownSecrets, mostShown);
    if (lookedFor != nullptr && shown != Log::ReplyShown::Nothing) *lookedFor = bytesLookedForShowing(text, parsed.value, knownSecrets, mostShown);
    if (shown == Log::ReplyShown::Nothing) return line + std::to_string(text.size()) + std::string(kNotShown);
    const bool longer = line.size() > kMostShownBytes;
    if (longer) line.resize(Log::cutPlace(line, kMostShownBytes));
    if (longer || shown == Log::ReplyShown::Head) line += "\u2026 (cut at 64 KB of a reply of " + std::to_string(text.size()) + " bytes)";
    return line;
}

/// Stored secrets (a token, the password), masked in every form that one has.
SecretValueMask storedSecrets(const std::string& secret, const std::string& second) {
    std::vector<SecretValueMask::Secret> secrets = {{secret, SecretValueMask::Secret::Forms::Stored}};
    if (!second.empty()) secrets.push_back({second, SecretValueMask::Secret::Forms::Stored});
    return SecretValueMask::ofSecrets(std::move(secrets));
}


TEST(SecretValueMaskSearch, NoReplyLineShowsARunOfAKnownSecret) {
    testing::searchProperty(testing::SearchBudget{.cases = 8000, .casesUnderAsan = 80, .seed = 20261214, .maxSize = 100}, [] {
        const bool secondSecret = *rc::gen::weightedElement<bool>({{3, false}, {1, true}});
        const auto reply = *rc::gen::weightedOneOf<EchoedSecretReply>(
            {{48, EchoedSecretReply::replies(EchoedSecret::Alphabet::Any, true, secondSecret)}, {2, EchoedSecretReply::listedReplies()}});
        const auto built = reply.build();
        const auto& secret = reply.secret.secret();
        const auto& second = reply.second.secret();
        const auto knownSecrets = storedSecrets(secret, second);
        std::size_t lookedFor = 0;
        const std::string line = replyLine(built.text, knownSecrets, &lookedFor);
        const std::string twinLine = replyLine(built.twinText, storedSecrets(reply.secret.twin(), reply.second.twin()));
        for (const auto* shown : {&secret, &second}) {
            if (shown->empty()) continue;
            const auto leaks = SecretRuns(*shown).leakedIn(line, twinLine);
            if (!leaks.empty()) RC_FAIL("the line shows " + testing::leakReport(line, leaks.front()));
        }
        const bool closed = line.find(kNotShown) != std::string::npos;
        if (lookedFor > ReceivedJsonPlaces::kMostBytesLookedFor) {
            RC_FAIL("the line is shown after looking for " + std::to_string(lookedFor) + " bytes in the dump, past the bound of " +
                    std::to_string(ReceivedJsonPlaces::kMostBytesLookedFor));
        }
        if (built.everyCopyAsDumped && closed) {
            RC_FAIL("the line is closed, though every copy stands in a text as the dump writes it: " + line);
        }
        RC_TAG(closed ? "closed" : line.find("(cut at 64 KB") != std::string::npos ? "cut" : "whole",
               built.everyCopyAsDumped ? "every copy as dumped" : "some copy otherwise");
    });
}

}  // namespace
}  // namespace vantorell::platform
