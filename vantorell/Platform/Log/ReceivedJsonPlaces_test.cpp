#include "vantorell/Platform/Log/ReceivedJsonPlaces.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Log/JsonLogDump.hpp"

namespace vantorell::platform {
namespace {

struct PlaceCase {
    const char* name;
    std::string secret;
    std::string received;
    std::string shown;  ///< the dump with the places masked, or "closed"
};

void PrintTo(const PlaceCase& row, std::ostream* out) { *out << row.name; }

/// What a line shows of `received` (the first `mostShown` bytes of its dump), or "closed".
std::string shownOf(const SecretValueMask& mask, const std::string& received, std::size_t mostShown = std::string::npos) {
    const JsonParseResult parsed = parseJson(received);
    EXPECT_NE(parsed.outcome, JsonParseOutcome::NotJson) << received;
    const std::size_t budget = mostShown == std::string::npos ? mostShown : mostShown + mask.longestForm();
    const JsonLogDump dump(parsed.value, budget, mostShown);
    const auto places = ReceivedJsonPlaces(received, dump.text(), mask).placesInDump();
    if (!places) return "closed";
    std::string line;
    dump.appendMasked(line, *places);
    return line;
}

/// A list of `count` texts, each the digits `secret` with its fourth digit escaped.
std::string echoedInTexts(const std::string& secret, int count) {
    std::string list = "[";
    for (int i = 0; i < count; ++i) list += std::string(i > 0 ? "," : "") + "\"" + secret.substr(0, 3) + "\\u003" + secret.substr(3) + "\"";
    return list + "]";
}

/// A list of `count` texts, each `secret`.
std::string plainTexts(const std::string& secret, int count) {
    std::string list = "[";
    for (int i = 0; i < count; ++i) list += std::string(i > 0 ? "," : "") + "\"" + secret + "\"";
    return list + "]";
}

/// The dump of echoedInTexts's list, masked.
std::string maskedTexts(int count) {
    std::string list = "[";
    for (int i = 0; i < count; ++i) list += std::string(i > 0 ? "," : "") + "\"<masked>\"";
    return list + "]";
}

class ReceivedJsonPlacesTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(ReceivedJsonPlacesTest, ShowsTheDumpOnlyWhereEachPlaceIsMaskedInIt) {
    const auto& row = GetParam();
    EXPECT_EQ(shownOf(SecretValueMask({row.secret}), row.received), row.shown);
}

const std::string kDigits = "98765432109876543210";

INSTANTIATE_TEST_SUITE_P(Places, ReceivedJsonPlacesTest, ::testing::Values(
    // A place across blanks or in a number that the dump writes otherwise, an escaped copy beside
    // it that the dump writes in a form the mask knows: no copy makes up for another.
    PlaceCase{"syntax with blanks", R"(SECRET-3", "pin": "77)",
              R"({"messageCode":"1004","a":"SECRET-3", "pin": "77","z":"\u0053ECRET-3\", \"pin\": \"77"})", "closed"},
    PlaceCase{"syntax with a tab", "SECRET-3\",\t\"pin\":\"77",
              "{\"a\":\"SECRET-3\",\t\"pin\":\"77\",\"z\":\"\\u0053ECRET-3\\\",\\t\\\"pin\\\":\\\"77\"}", "closed"},
    PlaceCase{"a list with a blank", "1234, 5678", R"({"L":[1234, 5678],"E":"1234, 567\u0038"})", "closed"},
    PlaceCase{"a number of 20 digits", kDigits, R"({"Echo":98765432109876543210,"Hint":"9876543210987654321\u0030"})", "closed"},
    PlaceCase{"a long decimal", "3.14159265358979323846",
              R"({"Echo":3.14159265358979323846,"Hint":"3.1415926535897932384\u0036"})", "closed"},
    PlaceCase{"300 echoes in texts beside one number that the dump writes otherwise", kDigits,
              R"({"E":)" + echoedInTexts(kDigits, 300) + R"(,"N":98765432109876543210})", "closed"},
    PlaceCase{"a plain copy before a number that the dump writes otherwise", kDigits,
              R"({"Hint":"98765432109876543210","Echo":98765432109876543210})", "closed"},
    PlaceCase{"an exponent", "12345678e2", R"({"Echo":12345678e2})", "closed"},
    // Places that the dump holds, as it came or as it spells texts.
    PlaceCase{"300 echoes in texts", kDigits, R"({"E":)" + echoedInTexts(kDigits, 300) + "}", R"({"E":)" + maskedTexts(300) + "}"},
    PlaceCase{"numbers that the dump writes as they came", "2019", R"({"Total":12019,"Year":2019})",
              R"({"Total":1<masked>,"Year":<masked>})"},
    PlaceCase{"true, as it came", "true", R"({"Ok":true, "Note":"true"})", R"({"Ok":<masked>,"Note":"<masked>"})"},
    PlaceCase{"the hex digits of an escape", "2019", R"({"Message":"It\u2019s done"})", "{\"Message\":\"It\xE2\x80\x99s done\"}"},
    PlaceCase{"a member name in escapes", "ZEBRA-mark-81", R"({"\u005aEBRA-mark-81" : 1})", R"({"<masked>":1})"},
    PlaceCase{"U+2028 escaped", "line\xE2\x80\xA8sep-1", R"({"Echo":"line\u2028sep-1"})", R"({"Echo":"<masked>"})"},
    PlaceCase{"an e with an acute accent in upper-case hex", "caf\xC3\xA9-pw1", R"({"Echo":"caf\u00E9-pw1"})",
              R"({"Echo":"<masked>"})"},
    PlaceCase{"a control character in upper-case hex", "ctl\x1F-pw-9", R"({"Echo":"ctl\u001F-pw-9"})", R"({"Echo":"<masked>"})"},
    PlaceCase{"a solidus escaped", "a/b/SECRET-5", R"({"Echo":"a\/b\/SECRET-5"})", R"({"Echo":"<masked>"})"},
    PlaceCase{"a character beyond the first plane as a surrogate pair", "pw-\xF0\x9F\x98\x80-77",
              R"({"Echo":"pw-\ud83d\ude00-77"})", R"({"Echo":"<masked>"})"},
    PlaceCase{"a secret that the compact syntax forms, which the dump writes alike", "1234,5678", R"({"L":[1234,5678]})",
              R"({"L":[<masked>]})"},
    PlaceCase{"a secret that only the dump forms, masked there", "1234,5678", R"({ "L" : [1234, 5678] })",
              R"({"L":[<masked>]})"},
    PlaceCase{"a secret that the dump forms across the end of the bytes that it writes alike", "1234,5678",
              R"({"L":[1234, 5678]})", R"({"L":[<masked>]})"},
    PlaceCase{"300 echoes in texts after an early blank, then a number that the dump writes otherwise", kDigits,
              R"({"E": )" + plainTexts(kDigits, 300) + R"(,"N":98765432109876543210})", "closed"},
    // Places in the reply as it came, where the dump writes an escape otherwise.
    PlaceCase{"an escaped solidus of the secret's own, echoed raw", R"(PW\/SECRET-41)",
              R"({"messageCode":"1004","Message":"ok","a":"x PW\/SECRET-41 y"})", "closed"},
    PlaceCase{"a \\u escape of the secret's own, echoed raw", R"(PW\u0041SECRET-42)",
              R"({"messageCode":"1004","Message":"ok","a":"x PW\u0041SECRET-42 y"})", "closed"},
    PlaceCase{"a secret from the hex digits of an escape on", "2019s done", R"({"Message":"It\u2019s done"})", "closed"},
    PlaceCase{"the hex digits of the second escape of a surrogate pair", "de00", R"({"E":"\ud83d\ude00"})",
              "{\"E\":\"\xF0\x9F\x98\x80\"}"},
    // Numbers that the dump writes in its own form, where it writes the place's bytes alike.
    PlaceCase{"a price that begins with the secret, pretty-printed", "1234",
              "{\n  \"Points\": 1234,\n  \"Balance\": 1234.50\n}", R"({"Points":<masked>,"Balance":<masked>.5})"},
    PlaceCase{"a secret that ends where the dump's spelling differs", "234.50", R"({"Balance":1234.50})", "closed"}),
    [](const auto& info) { return "Row" + std::to_string(info.index); });

TEST(ReceivedJsonPlacesTest, TheReadmeExamplesHoldAsWritten) {
    // A number that the line writes as it came is masked in place; one past 2^64-1, which the
    // line writes in its own form, closes the line.
    EXPECT_EQ(shownOf(SecretValueMask({"12345678901234567890"}), R"({"Echo":12345678901234567890})"), R"({"Echo":<masked>})");
    EXPECT_EQ(shownOf(SecretValueMask({kDigits}), R"({"Echo":98765432109876543210})"), "closed");
    EXPECT_EQ(shownOf(SecretValueMask({"1234, 5678"}), R"({"Echo":[1234, 5678]})"), "closed");
    EXPECT_EQ(shownOf(SecretValueMask({R"(PW\/SECRET-41)"}), R"({"Echo":"x PW\/SECRET-41 y"})"), "closed");
    EXPECT_EQ(shownOf(SecretValueMask({R"(PW\u0041SECRET-42)"}), R"({"Echo":"x PW\u0041SECRET-42 y"})"), "closed");
    EXPECT_EQ(shownOf(SecretValueMask({"2019"}), R"({"Message":"It\u2019s done"})"), "{\"Message\":\"It\xE2\x80\x99s done\"}");
    EXPECT_EQ(shownOf(SecretValueMask({"1234"}), R"({"Balance": 1234.50})"), R"({"Balance":<masked>.5})");
}

TEST(ReceivedJsonPlacesTest, LooksForABoundedNumberOfBytesInTheDump) {
    // Ten thousand numbers that the dump writes otherwise, each a place: what the dump would
    // write of them runs past the bound, and the line closes there, without gathering the rest.
    std::string reply = "[";
    for (int i = 0; i < 10000; ++i) reply += std::string(i > 0 ? "," : "") + kDigits;
    reply += "]";
    const SecretValueMask mask({kDigits});
    const JsonLogDump dump(parseJson(reply).value, std::string::npos, std::string::npos);
    const ReceivedJsonPlaces places(reply, dump.text(), mask);
    EXPECT_FALSE(places.placesInDump());
    EXPECT_GT(places.bytesLookedFor(), ReceivedJsonPlaces::kMostBytesLookedFor);
    EXPECT_LE(places.bytesLookedFor(), ReceivedJsonPlaces::kMostBytesLookedFor + mask.longestForm() + 32);
}

/// JsonLogDump's text of `received`.
std::string dumpOf(const std::string& received) {
    return JsonLogDump(parseJson(received).value, std::string::npos, std::string::npos).text();
}

TEST(ReceivedJsonPlacesTest, SpellsTheTextsAsTheDumpDoesAndCopiesNothingWhereThatChangesNothing) {
    const SecretValueMask mask({"SECRET-1"});
    // Read from the start (no dump given), from the escape that the first difference falls in,
    // and from the middle of a run of escaped backslashes that "u0041" follows as it is.
    const std::string escapes = R"({"a\/b" : "\u00e9\u001F\n\"\\\u0041\ud83d\ude00"})";
    EXPECT_EQ(ReceivedJsonPlaces(escapes, "", mask).text(), "{\"a/b\" : \"\xC3\xA9\\u001f\\n\\\"\\\\A\xF0\x9F\x98\x80\"}");
    for (const std::string& received : {std::string(R"({"a":"x\u001F"})"), R"({"a":")" + std::string(16, '\\') + R"(u0041\/"})"}) {
        EXPECT_EQ(ReceivedJsonPlaces(received, dumpOf(received), mask).text(), dumpOf(received)) << received;
    }
    const std::string asDumped = R"({"a" : "q\"\\\n\u001f", "b": 1.50})";
    EXPECT_EQ(ReceivedJsonPlaces(asDumped, "", mask).text().data(), asDumped.data());
}

TEST(ReceivedJsonPlacesTest, ClosesNoLineForAPlaceThatTheDumpDoesNotWrite) {
    const SecretValueMask mask({kDigits});
    const std::string head(1000, 'x');
    const std::string shownHead = R"({"a":")" + head.substr(0, 94);
    // Past the head that shows, in a text, in a number that the dump writes otherwise, and across
    // blanks: the head shows.
    EXPECT_EQ(shownOf(mask, R"({"a":")" + head + R"(", "b":"98765432109876543210"})", 100), shownHead);
    EXPECT_EQ(shownOf(mask, R"({"a":")" + head + R"(", "b":98765432109876543210})", 100), shownHead);
    EXPECT_EQ(shownOf(SecretValueMask({R"(SECRET-3", "pin": "77)"}), R"({"a":")" + head + R"(", "b":"SECRET-3", "pin": "77"})", 100),
              shownHead);
    EXPECT_EQ(shownOf(SecretValueMask({R"(PW\/SECRET-41)"}), R"({"a":")" + head + R"(", "b":"PW\/SECRET-41"})", 100), shownHead);
    // A later member of the same name puts its number where the first one stood, in the head.
    EXPECT_EQ(shownOf(mask, R"({"b":1,"a":")" + head + R"(", "b":98765432109876543210})", 100), "closed");
    // A number that the dump writes otherwise in the head, though the place stands past it.
    EXPECT_EQ(shownOf(mask, R"({"c":9.876543210987654e+19,"a":")" + head + R"(", "b":98765432109876543210})", 100), "closed");
    // Under a member that a later one of the same name replaced: the dump never writes it.
    EXPECT_EQ(shownOf(mask, R"({"b":98765432109876543210, "b":2})"), R"({"b":2})");
    // Across syntax past the head, while the head shows a name and a word that the place holds
    // too: what the dump would write of it, `SECRET-3","pin":"77`, stands nowhere in the dump.
    EXPECT_EQ(shownOf(SecretValueMask({R"(SECRET-3", "pin": "77)"}),
                      R"({"n":"pin","w":"77","a":")" + head + R"(", "b":"SECRET-3", "pin": "77"})", 100),
              R"({"n":"pin","w":"77","a":")" + head.substr(0, 75));
    // The same place in the head closes the line.
    EXPECT_EQ(shownOf(SecretValueMask({R"(SECRET-3", "pin": "77)"}), R"({"n":"pin","b":"SECRET-3", "pin": "77","a":")" + head + "\"}",
                      100),
              "closed");
    // Copies of a secret that overlap join into one place longer than any form, across syntax
    // and the cut of the head: the dump's head may end inside what it would write of it, so
    // that the place's beginning shows where it is not found whole.
    std::string list;
    for (int i = 0; i < 40; ++i) list += std::string(i > 0 ? ", " : "") + "\"Q\"";
    const SecretValueMask listed({R"(Q", "Q)"});
    EXPECT_EQ(shownOf(listed, R"({"a":")" + head.substr(0, 80) + R"(","L":[)" + list + "]}", 100), "closed");
    // The same place wholly past the head: the line shows.
    EXPECT_EQ(shownOf(listed, R"({"a":")" + head + R"(","L":[)" + list + "]}", 100), shownHead);
    EXPECT_EQ(shownOf(listed, R"({"a":")" + head + R"(","L":[)" + list + "]}"), "closed");
    // Looked for a form's length at a time, the last piece ending where the place ends: no short
    // tail of it (`"Q`) is taken for the place where the head holds that tail.
    // The place runs from the first copy's Q to the last one's, 5 bytes a copy: so many copies
    // that its last 3 bytes, ` "Q`, are what a piece would hold after whole forms.
    const std::size_t form = listed.longestForm();
    ASSERT_NE(form % 5, 0u);
    std::size_t copies = 2 * form / 5 + 2;
    while ((1 + (copies - 1) * 5) % form != 3) ++copies;
    std::string tailed;
    for (std::size_t i = 0; i < copies; ++i) tailed += std::string(i > 0 ? ", " : "") + "\"Q\"";
    const std::string withTail = R"({"z":"Q","a":")" + head + R"(","L":[)" + tailed + "]}";
    EXPECT_EQ(shownOf(listed, withTail, 100), R"({"z":"Q","a":")" + head.substr(0, 86));
    // A place across the cut of the head is masked whole.
    EXPECT_EQ(shownOf(mask, R"({"a":")" + head.substr(0, 90) + kDigits + R"(x"})", 100),
              R"({"a":")" + head.substr(0, 90) + "<masked>");
}

}  // namespace
}  // namespace vantorell::platform
