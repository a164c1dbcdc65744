/*
 * Checks that SecretValueMask replaces each place of a secret in a log line with "<masked>", in
 * the shapes a secret takes when it is echoed back: as it is, JSON-escaped at several depths,
 * percent- or form-encoded, and as base64 in both alphabets with and without padding. Two
 * parameterised suites run one or more secrets through many echo shapes. The other tests cover
 * overlapping places, a mask layered over a shared stored mask, splitting and finding a delimiter
 * outside secrets, empty input, and very long secrets whose forms are few. A seeded brute-force
 * comparison checks placesIn on forms that overlap themselves.
 */
#include "vantorell/Platform/Log/SecretValueMask.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {
namespace {

// A token as standard base64 writes one ("/", "+", "="), with a quote and a blank that JSON
// and URLs escape as well.
const std::string kToken = "tQ/9+x= \"k";

// Expected lines come from the same compact writer as the echoed lines, so each nested jsonText
// call adds one level of escaping to both sides.
std::string jsonText(const Json& value) { return value.dump(); }

// One row of the echo suite: shape names the form and is printed when the row fails.
struct EchoCase {
    const char* shape;
    std::string line;   // as the log would show it
    std::string masked;
};

class SecretValueMaskEchoTest : public ::testing::TestWithParam<EchoCase> {};

TEST_P(SecretValueMaskEchoTest, MasksTheSecretInEveryForm) {
    // Built from the plain secret alone, so the mask itself has to produce every encoded and
    // escaped form the rows use.
    const SecretValueMask mask({kToken});
    EXPECT_EQ(mask.maskIn(GetParam().line), GetParam().masked) << GetParam().shape;
}

// In the query-value row "+", "=", the blank and the quote are percent-encoded while "/" stays
// raw, so the mask has to match partial encodings too. The match must also end before "&x=1".
INSTANTIATE_TEST_SUITE_P(Shapes, SecretValueMaskEchoTest, ::testing::Values(
    EchoCase{"free text", "your session " + kToken + " expires", "your session <masked> expires"},
    EchoCase{"a JSON text", jsonText({{"SessionId", kToken}}), R"({"SessionId":"<masked>"})"},
    EchoCase{"a member name", jsonText({{kToken, 1}}), R"({"<masked>":1})"},
    EchoCase{"JSON inside a text inside a text",
             jsonText({{"Data", jsonText({{"Inner", jsonText({{"Key", "AccessToken"}, {"Value", kToken}})}})}}),
             jsonText({{"Data", jsonText({{"Inner", jsonText({{"Key", "AccessToken"}, {"Value", "<masked>"}})}})}})},
    EchoCase{"a query value", "next=/cb?t=tQ/9%2Bx%3D%20%22k&x=1", "next=/cb?t=<masked>&x=1"},
    EchoCase{"every reserved byte encoded", "t=tQ%2F9%2Bx%3D%20%22k", "t=<masked>"},
    EchoCase{"every reserved byte encoded in lower-case hex", "t=tQ%2f9%2bx%3d%20%22k", "t=<masked>"},
    EchoCase{"a form value with a plus for the blank", "t=tQ/9%2Bx%3D+%22k", "t=<masked>"},
    EchoCase{"a path segment", "/Customer/tQ%2F9+x=%20%22k/ValidateToken", "/Customer/<masked>/ValidateToken"},
    EchoCase{"a whole URL as the request encodes it", "http://h/a?t=tQ/9+x=%20%22k", "http://h/a?t=<masked>"},
    EchoCase{"an escaped solidus", R"({"Data":"{\"T\":\"tQ\\\/9+x= \\\"k\"}"})", R"({"Data":"{\"T\":\"<masked>\"}"})"},
    EchoCase{"JSON four levels deep (a text in a text in a text in a line)",
             jsonText({{"D", jsonText({{"C", jsonText({{"B", jsonText({{"A", kToken}})}})}})}}),
             jsonText({{"D", jsonText({{"C", jsonText({{"B", jsonText({{"A", "<masked>"}})}})}})}})},
    EchoCase{"a web serializer's escapes", R"({"Data":"{\"T\":\"tQ/9\\u002Bx= \\u0022k\"}"})",
             R"({"Data":"{\"T\":\"<masked>\"}"})"}));

TEST(SecretValueMaskTest, MasksTextThatIsNotAsciiAsItIsAndAsAsciiEscapes) {
    const SecretValueMask mask({"pässwörd"});
    EXPECT_EQ(mask.maskIn("pw pässwörd"), "pw <masked>");
    EXPECT_EQ(mask.maskIn(R"({"D":"{\"P\":\"p\\u00e4ssw\\u00f6rd\"}"})"), R"({"D":"{\"P\":\"<masked>\"}"})");
    EXPECT_EQ(mask.maskIn("p%C3%A4ssw%C3%B6rd"), "<masked>");
}

// Each row carries its own secret, because each server encoding needs bytes that it in particular
// changes.
struct ServerEchoCase {
    const char* shape;
    std::string secret;
    std::string line;
    std::string masked;
};

class SecretValueMaskServerEchoTest : public ::testing::TestWithParam<ServerEchoCase> {};

TEST_P(SecretValueMaskServerEchoTest, MasksTheSecretWhereItStands) {
    const auto& row = GetParam();
    // Each row is checked twice, first through the plain constructor.
    EXPECT_EQ(SecretValueMask({row.secret}).maskIn(row.line), row.masked) << row.shape;
    // The second check uses ofSecrets with Forms::Stored, so the stored forms must cover these
    // server echoes as well.
    const auto stored = SecretValueMask::ofSecrets({{row.secret, SecretValueMask::Secret::Forms::Stored}});
    EXPECT_EQ(stored.maskIn(row.line), row.masked) << row.shape << ", stored";
}

// Echo forms of common servers: an HTML form's encoding (only letters, digits and "*-._" kept, a
// blank as "+"), and JSON texts as PHP writes them ("\u" for what is not ASCII, "\/" for "/"),
// once and inside a text once more.
INSTANTIATE_TEST_SUITE_P(Servers, SecretValueMaskServerEchoTest, ::testing::Values(
    ServerEchoCase{"an HTML form's encoding", "my pass/SECRET-63", "echo=my+pass%2FSECRET-63&x=1", "echo=<masked>&x=1"},
    ServerEchoCase{"an HTML form's encoding in lower-case hex", "my pass/SECRET-63", "echo=my+pass%2fSECRET-63",
                   "echo=<masked>"},
    ServerEchoCase{"an HTML form's encoding of what a query keeps", "a~b!c(d)*e'f", "v=a%7Eb%21c%28d%29*e%27f;",
                   "v=<masked>;"},
    ServerEchoCase{"an HTML form's encoding in a JSON text", "my pass/SECRET-63", R"({"Echo":"my+pass%2FSECRET-63"})",
                   R"({"Echo":"<masked>"})"},
    ServerEchoCase{"a PHP JSON text", "PW\xC3\xA9/SECRET-61", R"({"Echo":"PW\u00e9\/SECRET-61"})", R"({"Echo":"<masked>"})"},
    ServerEchoCase{"a PHP JSON text inside a PHP JSON text", "PW\xC3\xA9/SECRET-61",
                   R"({"Data":"{\"Echo\":\"PW\\u00e9\\\/SECRET-61\"}"})", R"({"Data":"{\"Echo\":\"<masked>\"}"})"},
    ServerEchoCase{"a PHP JSON text, in a line that escapes it once more", "PW\xC3\xA9/SECRET-61",
                   R"({"Data":"{\"Echo\":\"PW\\u00e9\\/SECRET-61\"}"})", R"({"Data":"{\"Echo\":\"<masked>\"}"})"}));

TEST(SecretValueMaskTest, MasksOverlappingAndNestedPlacesAsOne) {
    // "bc" ends first, then "f", then "abcdefg" reaches back over both.
    const SecretValueMask mask({"bc", "f", "abcdefg", "xy", "yz"});
    // "abcdefg" holds both "bc" and "f", and the three places join into one.
    EXPECT_EQ(mask.maskIn("1abcdefg2"), "1<masked>2");
    // "xy" and "yz" overlap inside "xyz" and join into one place.
    EXPECT_EQ(mask.maskIn("1xyz2 3bc4 5f"), "1<masked>2 3<masked>4 5<masked>");
    // Places that only touch, [0,2) and [2,4), stay apart, so joining merges overlap but not
    // adjacency.
    EXPECT_EQ(mask.maskIn("bcbc"), "<masked><masked>");
    // "bc" ends while "abcdefg" is still a partial match: the failure links carry it.
    EXPECT_EQ(mask.maskIn("1abcd2"), "1a<masked>d2");
}

// The stored forms must include every-byte percent encoding, in upper-case and lower-case hex.
TEST(SecretValueMaskTest, MasksAStoredSecretInBase64AndWithEveryBytePercentEncoded) {
    const std::string secret = "s3cr3t/Pw?";
    const auto mask = SecretValueMask::ofForms(SecretValueMask::storedFormsOf(secret));
    const std::string upper = "%73%33%63%72%33%74%2F%50%77%3F";
    for (const auto& form : {secret, base64Encode(secret), percentEncode(base64Encode(secret), CharacterSet::UrlQueryValue),
                             std::string("czNjcjN0L1B3Pw"), upper, asciiLowercase(upper)}) {
        // The brackets around each form check that the place ends exactly at the form's edges and
        // that the brackets survive.
        EXPECT_EQ(mask.maskIn("<" + form + ">"), "<<masked>>") << form;
    }
    // Mixed-case hex stays out on purpose.
    EXPECT_EQ(mask.maskIn("%73%33%63%72%33%74%2F%50%77%3f"), "%73%33%63%72%33%74%2F%50%77%3f");
    // For a"b, escaping once gives a\"b, and escaping that again escapes the backslash and the
    // quote, giving a\\\"b.
    EXPECT_EQ(SecretValueMask::echoFormsOf("a\"b"), (std::vector<std::string>{"a\"b", "a\\\"b", "a\\\\\\\"b"}));
}

TEST(SecretValueMaskTest, MasksBase64InBothAlphabetsWithItsPaddingAndWithout) {
    // "AT>>>???SECRET-1" gives "+", "/" and "==" in standard base64.
    const auto mask = SecretValueMask::ofForms(SecretValueMask::base64FormsOf("AT>>>???SECRET-1"));
    // The forms are: standard base64 padded and unpadded, URL-safe ("-" and "_") padded and
    // unpadded, and standard base64 with "+", "/" and "=" percent-encoded.
    for (const std::string form : {"QVQ+Pj4/Pz9TRUNSRVQtMQ==", "QVQ+Pj4/Pz9TRUNSRVQtMQ", "QVQ-Pj4_Pz9TRUNSRVQtMQ==",
                                   "QVQ-Pj4_Pz9TRUNSRVQtMQ", "QVQ%2BPj4%2FPz9TRUNSRVQtMQ%3D%3D"}) {
        EXPECT_EQ(mask.maskIn("\"" + form + "\""), "\"<masked>\"") << form;
    }
    // An empty secret yields no forms, so nothing can match at every position.
    EXPECT_TRUE(SecretValueMask::base64FormsOf("").empty());
}

TEST(SecretValueMaskTest, AMaskOverAnotherMasksThePlacesOfBothAsOne) {
    // The stored mask is held as a shared const pointer, so several masks can layer over one.
    const auto stored = std::make_shared<const SecretValueMask>(SecretValueMask::ofForms({"abcdef"}));
    // The new mask matches its own forms plus those of the stored mask.
    const auto mask = SecretValueMask::ofForms({"defgh", "zz"}, stored);
    EXPECT_EQ(mask.maskIn("1abcdefgh2 abcdef zz"), "1<masked>2 <masked> <masked>");
    // A mask with no forms of its own is not empty while the mask under it has forms.
    EXPECT_FALSE(SecretValueMask::ofForms({}, stored).empty());
    // It is empty only when both layers are empty.
    EXPECT_TRUE(SecretValueMask::ofForms({}, std::make_shared<const SecretValueMask>()).empty());
}

TEST(SecretValueMaskTest, SplitsAndFindsOutsideTheSecrets) {
    const SecretValueMask mask({"p&q=r"});
    // The "&" inside the secret does not split, and "&&" yields an empty piece between its two
    // delimiters.
    EXPECT_EQ(mask.split("a=1&b=p&q=r&&c", '&'), (std::vector<std::string_view>{"a=1", "b=p&q=r", "", "c"}));
    // The "=" at index 3 lies inside the secret "p&q=r", so the first "=" outside it is at 5.
    EXPECT_EQ(mask.find("p&q=r=1", '='), 5u);
    // The only "=" is at index 4, inside the secret, so nothing is found.
    EXPECT_EQ(mask.find("xp&q=r", '='), std::string_view::npos);
    // With no secrets, every delimiter splits.
    EXPECT_EQ(SecretValueMask().split("a&b", '&'), (std::vector<std::string_view>{"a", "b"}));
}

TEST(SecretValueMaskTest, LeavesOtherTextAndTheStandInsAlone) {
    // The empty secret is dropped, as the check on the next lines shows.
    const SecretValueMask mask({"sk", "", "mask"});
    EXPECT_EQ(mask.maskIn(R"({"AccessToken":"<masked>","Desk":"sky"})"), R"({"AccessToken":"<masked>","De<masked>":"<masked>y"})");
    EXPECT_EQ(mask.maskIn("masked"), "<masked>ed");
    EXPECT_TRUE(SecretValueMask({""}).empty());
    EXPECT_EQ(SecretValueMask().maskIn("a secret"), "a secret");
    EXPECT_EQ(mask.maskIn(""), "");
}

TEST(SecretValueMaskTest, MasksASecretBeyondACredentialsLengthAsItIsAndJsonEscapedOnceAndTwice) {
    // The secret runs past kAllFormsUpTo and holds a slash and a quote, so its escaped forms
    // differ from the raw one.
    const std::string huge = std::string(SecretValueMask::kAllFormsUpTo, 'a') + "/\"b";
    // Past the limit only three forms remain, as the test name lists.
    EXPECT_EQ(SecretValueMask::formsOf(huge).size(), 3u);
    EXPECT_EQ(SecretValueMask({huge}).maskIn("<" + huge + "> " + Json(huge).dump() + " " + Json(Json(huge).dump()).dump()),
              "<<masked>> \"<masked>\" \"\\\"<masked>\\\"\"");
}

TEST(SecretValueMaskTest, MasksALongStoredSecretInItsFewForms) {
    // Few forms, so that a secret of hundreds of kilobytes costs memory in proportion to it.
    std::string huge = "AT>>>???";
    while (huge.size() <= SecretValueMask::kAllFormsUpTo) huge += "SECRET-\"" + std::to_string(huge.size());
    const auto forms = SecretValueMask::storedFormsOf(huge);
    EXPECT_EQ(forms.size(), 7u);  // as it is, JSON-escaped once and twice, and base64 in its four forms
    const auto mask = SecretValueMask::ofForms(forms);
    const auto base64 = base64Encode(huge);
    std::string urlSafe = base64;
    std::replace(urlSafe.begin(), urlSafe.end(), '+', '-');
    std::replace(urlSafe.begin(), urlSafe.end(), '/', '_');
    const auto quoted = Json(huge).dump();
    // Stripping the dump's outer quotes leaves the escaped body. When base64 has no "=", find
    // gives npos and substr keeps the whole text, so the unpadded entry equals the padded one.
    for (const auto& form : {huge, quoted.substr(1, quoted.size() - 2), base64, base64.substr(0, base64.find('=')), urlSafe,
                             urlSafe.substr(0, urlSafe.find('='))}) {
        EXPECT_EQ(mask.maskIn("<" + form + ">" + form + "<"), "<<masked>><masked><") << form.substr(0, 20);
    }
    // The secret without its first byte is no form, so a partial match must not be masked.
    EXPECT_EQ(mask.maskIn(huge.substr(1)), huge.substr(1));
    // A mask built from forms of a long secret is not empty.
    EXPECT_FALSE(mask.empty());
}

/// Where the form stands in the line, each place found by trying every start.
std::vector<SecretValueMask::Place> everyPlace(std::string_view form, std::string_view line) {
    // The reference result for placesIn, found without any automaton.
    std::vector<SecretValueMask::Place> places;
    // Every start at which the whole form fits, so substr never reads past the line's end.
    for (std::size_t at = 0; at + form.size() <= line.size(); ++at) {
        if (line.substr(at, form.size()) == form) places.emplace_back(at, at + form.size());
    }
    // Merged by the mask's own joining, so the comparison is made on joined places.
    return SecretValueMask::joined(places);
}

/// The shifts that lay the form over itself unchanged.
std::vector<std::size_t> periodsOf(std::string_view form) {
    // Periods are used below to lay copies of a form over one another consistently.
    std::vector<std::size_t> periods;
    for (std::size_t shift = 1; shift < form.size(); ++shift) {
        // For "abab", shift 2 compares "ab" with "ab" and counts, while shift 1 compares "bab"
        // with "aba" and does not.
        if (form.substr(shift) == form.substr(0, form.size() - shift)) periods.push_back(shift);
    }
    return periods;
}

TEST(SecretValueMaskTest, FindsEveryPlaceOfALongFormThatOverlapsItself) {
    // Forms that repeat themselves, with one period or several, stand overlapping in lines made
    // of copies of them laid at their periods, at other shifts and apart.
    std::mt19937 random(47);
    // The fixed seed 47 makes the random lines the same on every run.
    std::string twoLetters;
    // 601 random letters, giving the third form its period of 601.
    for (int i = 0; i < 601; ++i) twoLetters += "ab"[random() % 2];
    const std::string aRun(700, 'a');
    const std::vector<std::string> forms = {
        std::string(1500, 'a'),                          // period 1
        [] { std::string s; while (s.size() < 1200) s += "ab"; return s + "a"; }(),  // period 2
        twoLetters + twoLetters.substr(0, 500),          // period 601
        aRun + "b" + aRun,                               // periods 701 to 1400
    };
    for (const auto& form : forms) {
        // The periods let later copies overlap earlier ones without breaking them.
        const auto periods = periodsOf(form);
        for (int line = 0; line < 20; ++line) {
            // A random line of at least 8000 bytes over "abc", so stray matches are few.
            std::string text;
            while (text.size() < 8000) text += "abc"[random() % 3];
            // The first copy starts somewhere in the first 50 bytes.
            for (std::size_t at = random() % 50; at + form.size() <= text.size();) {
                // Each copy overwrites the line, and may cut short the end of an earlier copy.
                text.replace(at, form.size(), form);
                // When the form has periods, half the steps move by one of them and keep
                // overlapping copies whole. Other steps move by 1 to form.size()+40 bytes, which
                // may break a copy or leave a gap.
                at += !periods.empty() && random() % 2 ? periods[random() % periods.size()] : 1 + random() % (form.size() + 40);
            }
            // placesIn must match the brute-force places exactly, including overlapping runs.
            EXPECT_EQ(SecretValueMask::ofForms({form}).placesIn(text), everyPlace(form, text))
                << "form of " << form.size() << " bytes, line " << line;
        }
    }
}

TEST(SecretValueMaskTest, GivesEachFormOnce) {
    // A secret of letters and digits has only one form, itself.
    EXPECT_EQ(SecretValueMask::formsOf("abc123"), std::vector<std::string>{"abc123"});
    // An empty secret has no forms.
    EXPECT_TRUE(SecretValueMask::formsOf("").empty());
    const auto forms = SecretValueMask::formsOf(kToken);
    // No form appears twice, even where several encodings of kToken give the same text.
    EXPECT_EQ(std::set<std::string>(forms.begin(), forms.end()).size(), forms.size());
}

}  // namespace
}  // namespace vantorell::platform
