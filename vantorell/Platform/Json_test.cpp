/*
 * Tests pin down the JSON helpers' contract: parseJson gives an outcome (Ok, NotObject or
 * NotJson), the parsed value and a beyondLimits flag, and parseJsonObject gives a value only when
 * the outcome would be Ok. The typed reads take an object and a key and return nullopt or nullptr
 * when the member is missing or of another kind. Most tests parse one text and then read it back,
 * and kReply is parsed afresh in each test that uses it. The rows fix which conversions are
 * allowed and how limits, nesting, NUL bytes and repeated keys turn a text into NotJson or into a
 * particular document.
 */
#include "vantorell/Platform/Json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {
namespace {

// One reply holding every kind of value that the typed reads must tell apart.
const char* const kReply = R"({
    "text": "12",
    "empty": "",
    "int": 12,
    "negative": -7,
    "zero": 0,
    "float": 12.5,
    "negativeFloat": -3.99,
    "whole": 5.0,
    "true": true,
    "false": false,
    "null": null,
    "bigUnsigned": 18446744073709551615,
    "maxInt": 9223372036854775807,
    "hugeFloat": 1e300,
    "floatAtLimit": 9223372036854775807.0,
    "object": {"a": 1},
    "objects": [{"a": 1}, {}],
    "mixed": [{"a": 1}, 2],
    "emptyList": [],
    "texts": ["a", "b"],
    "textsAndNumber": ["a", 1]
})";

// One row per key of kReply, where each field is the expected result of one typed read and
// std::nullopt marks a read that must refuse the member.
struct ReadCase {
    const char* key;
    std::optional<std::string> text;
    std::optional<std::int64_t> whole;
    std::optional<double> number;
    std::optional<bool> boolean;
    // What wholeTextAt gives is the whole-number read written in decimal, so in every row it is
    // empty exactly where whole is.
    std::optional<std::string> wholeText;
    // textFormAt renders any present member: strings as they stand, numbers and booleans as
    // numerals ("1" for true), null as "<null>" and objects as compact JSON, so only a missing key
    // gives nullopt.
    std::optional<std::string> textForm;
};

TEST(JsonTest, TypedReadsFollowTheObjectModel) {
    const auto reply = parseJsonObject(kReply);
    ASSERT_TRUE(reply);
    // A typed name for the empty cell, so the same word fills every optional column of the table.
    const std::nullopt_t none = std::nullopt;
    // A float read as a whole number truncates toward zero (12.5 gives 12, -3.99 gives -3), and
    // zero or false reads as boolean false while any other number reads as true. bigUnsigned is
    // above INT64_MAX, so it has no whole value. floatAtLimit, written with ".0", becomes the
    // double 9223372036854775808, one past INT64_MAX, so wholeAt refuses it while maxInt, written
    // as an integer, reads as INT64_MAX. A string never reads as a number or a boolean, even "12".
    const std::vector<ReadCase> cases = {
        // key          text   whole       number      bool   wholeText   textForm
        {"text",        "12",  none,       none,       none,  none,       "12"},
        {"empty",       "",    none,       none,       none,  none,       ""},
        {"int",         none,  12,         12.0,       true,  "12",       "12"},
        {"negative",    none,  -7,         -7.0,       true,  "-7",       "-7"},
        {"zero",        none,  0,          0.0,        false, "0",        "0"},
        {"float",       none,  12,         12.5,       true,  "12",       "12.5"},
        {"negativeFloat", none, -3,        -3.99,      true,  "-3",       "-3.99"},
        {"whole",       none,  5,          5.0,        true,  "5",        "5"},
        {"true",        none,  1,          1.0,        true,  "1",        "1"},
        {"false",       none,  0,          0.0,        false, "0",        "0"},
        {"null",        none,  none,       none,       none,  none,       "<null>"},
        {"bigUnsigned", none,  none,       18446744073709551615.0, true, none, "18446744073709551615"},
        {"maxInt",      none,  INT64_MAX,  9223372036854775807.0, true, "9223372036854775807",
         "9223372036854775807"},
        {"hugeFloat",   none,  none,       1e300,      true,  none,       "1e+300"},
        {"floatAtLimit", none, none,       9223372036854775808.0, true, none, "9223372036854775808"},
        {"object",      none,  none,       none,       none,  none,       R"({"a":1})"},
        {"missing",     none,  none,       none,       none,  none,       none},
    };
    for (const auto& c : cases) {
        // Names the key in any failure, since one row checks six reads.
        SCOPED_TRACE(c.key);
        EXPECT_EQ(textAt(*reply, c.key), c.text);
        EXPECT_EQ(wholeAt(*reply, c.key), c.whole);
        EXPECT_EQ(numberAt(*reply, c.key), c.number);
        EXPECT_EQ(boolAt(*reply, c.key), c.boolean);
        EXPECT_EQ(wholeTextAt(*reply, c.key), c.wholeText);
        EXPECT_EQ(textFormAt(*reply, c.key), c.textForm);
    }
}

TEST(JsonTest, ContainerReads) {
    const auto reply = parseJsonObject(kReply);
    ASSERT_TRUE(reply);
    // objectAt and arrayAt give a pointer only when the member has that exact kind, so "objects",
    // an array, is no object and "object" is no array.
    EXPECT_NE(objectAt(*reply, "object"), nullptr);
    EXPECT_EQ(objectAt(*reply, "objects"), nullptr);
    EXPECT_NE(arrayAt(*reply, "mixed"), nullptr);
    EXPECT_EQ(arrayAt(*reply, "object"), nullptr);

    // listOfObjectsAt needs an array whose elements are all objects, and an empty array passes
    // because nothing in it fails.
    EXPECT_NE(listOfObjectsAt(*reply, "objects"), nullptr);
    EXPECT_NE(listOfObjectsAt(*reply, "emptyList"), nullptr);
    EXPECT_EQ(listOfObjectsAt(*reply, "mixed"), nullptr);  // one bad element spoils the list
    EXPECT_EQ(listOfObjectsAt(*reply, "object"), nullptr);

    // asListOfTexts takes the value itself rather than a key, refuses the whole list when any
    // element is not a string, and gives an empty vector, not nullopt, for an empty array.
    EXPECT_EQ(asListOfTexts((*reply)["texts"]), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(asListOfTexts((*reply)["textsAndNumber"]), std::nullopt);
    EXPECT_EQ(asListOfTexts((*reply)["emptyList"]), std::vector<std::string>{});
}

// Member lookup is case-sensitive, and a key whose value is null still counts as present.
TEST(JsonTest, MembersAreExactAndNullCountsAsPresent) {
    const auto reply = parseJsonObject(R"({"title": "a", "Title": "b", "gone": null})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(textAt(*reply, "title"), "a");
    EXPECT_EQ(textAt(*reply, "Title"), "b");
    EXPECT_FALSE(hasMember(*reply, "TITLE"));
    EXPECT_TRUE(hasMember(*reply, "gone"));
    EXPECT_EQ(member(Json::array({1}), "0"), nullptr);  // not an object: never throws
    // A default-constructed Json is no object, so a typed read on it is empty rather than an
    // error.
    EXPECT_EQ(textAt(Json(), "title"), std::nullopt);
}

// asFloat rounds to the nearest float: 999999.99 has no exact float and lands on 1000000.0f. A
// value beyond float's range, such as 1e300, gives nullopt, and a string is never parsed as a
// number.
TEST(JsonTest, FloatNarrowing) {
    EXPECT_EQ(asFloat(Json(12.5)), 12.5f);
    EXPECT_EQ(asFloat(Json(true)), 1.0f);
    EXPECT_EQ(asFloat(Json(999999.99)), 1000000.0f);
    EXPECT_EQ(asFloat(Json(1e300)), std::nullopt);
    EXPECT_EQ(asFloat(Json("1.5")), std::nullopt);
}

// Only an object at the top level is Ok, and other well-formed JSON is NotObject. Empty or blank
// text, markup, an unclosed object, text after the value and invalid UTF-8 inside a string are all
// NotJson.
TEST(JsonTest, ParseOutcomes) {
    const std::vector<std::pair<std::string, JsonParseOutcome>> cases = {
        {R"({"a": 1})", JsonParseOutcome::Ok},
        {"{}", JsonParseOutcome::Ok},
        {"[1, 2]", JsonParseOutcome::NotObject},
        {R"("text")", JsonParseOutcome::NotObject},
        {"42", JsonParseOutcome::NotObject},
        {"null", JsonParseOutcome::NotObject},
        {"", JsonParseOutcome::NotJson},
        {"   ", JsonParseOutcome::NotJson},
        {"<html>", JsonParseOutcome::NotJson},
        {R"({"a": 1)", JsonParseOutcome::NotJson},
        {R"({"a": 1} trailing)", JsonParseOutcome::NotJson},
        {"{\"a\": \"\xFF\"}", JsonParseOutcome::NotJson},
    };
    for (const auto& [text, outcome] : cases) {
        EXPECT_EQ(parseJson(text).outcome, outcome) << text;
        EXPECT_EQ(parseJsonObject(text).has_value(), outcome == JsonParseOutcome::Ok) << text;
    }
    // A NotObject result still carries the parsed value, here the two-element array.
    EXPECT_EQ(parseJson("[1, 2]").value.size(), 2u);
}

TEST(JsonTest, NestingDeeperThan512LevelsIsNotJson) {
    // The outer object counts as one level and depth-1 nested arrays make up the rest, so
    // nested(3) is {"a":[[]]}, three levels deep.
    const auto nested = [](std::size_t depth) {
        return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    // 512 levels is the deepest document accepted, and both 513 and 200000 levels must end in
    // NotJson.
    EXPECT_EQ(parseJson(nested(512)).outcome, JsonParseOutcome::Ok);
    EXPECT_EQ(parseJson(nested(513)).outcome, JsonParseOutcome::NotJson);
    EXPECT_EQ(parseJson(nested(200000)).outcome, JsonParseOutcome::NotJson);
    // Brackets and escaped quotes inside text are not nesting.
    const std::string text = "{\"a\":\"" + std::string(1000, '[') + "\\\"{\"}";
    // The string holds 1000 '[' and then an escaped quote and a '{'. A depth count that read
    // string contents, or ended the string at the escaped quote, would refuse this document.
    EXPECT_EQ(parseJson(text).outcome, JsonParseOutcome::Ok);
}

TEST(JsonTest, BytesAfterANulAreTrailingBytes) {
    using namespace std::string_literals;
    // Each text has a raw NUL byte outside any escape, either after the closing brace, inside a
    // string or before the document, and each must be NotJson.
    for (const std::string& text : {"{\"a\":1}\0<html>"s, "{\"a\":1} <html>"s, "{\"a\":1}\0"s, "{\"a\":\"x\0y\"}"s, "\0{\"a\":1}"s}) {
        // Percent-encoding makes the NUL and the other bytes visible in the failure message.
        EXPECT_EQ(parseJson(text).outcome, JsonParseOutcome::NotJson) << platform::percentEncode(text, CharacterSet::UrlQuery);
    }
    EXPECT_EQ(parseJson("{\"a\":\"x\\u0000y\"}").outcome, JsonParseOutcome::Ok);  // an escaped NUL is text
}

TEST(JsonTest, DocumentsBeyondTheLimitsAreRefused) {
    // The limits are tiny so that each row sits just on or just past one of them: 40 bytes, 6
    // values with containers counted, and 3 levels.
    const JsonLimits small{.maxBytes = 40, .maxValues = 6, .maxDepth = 3};
    struct Case {
        std::string text;
        bool beyond;
    };
    // The repeated-key row holds seven values, the object and six numbers, even though only one
    // member survives the parse.
    const std::vector<Case> cases = {
        {R"({"a":[1,2,3],"b":{}})", false},             // six values, three of them containers
        {R"({"a":[1,2,3],"b":{"c":null}})", true},      // seven
        {R"({"a":[[1]]})", false},                      // three levels
        {R"({"a":[[[]]]})", true},                      // four
        {R"({"a":"abcdefghijklmnopqrstuvwxyz012345"})", false},  // 40 bytes
        {R"({"a":"abcdefghijklmnopqrstuvwxyz0123456"})", true},  // 41
        {R"({"a":1,"a":2,"a":3,"a":4,"a":5,"a":6})", true},  // a repeated key still costs its value
    };
    for (const auto& c : cases) {
        const JsonParseResult parsed = parseJson(c.text, small);
        EXPECT_EQ(parsed.outcome, c.beyond ? JsonParseOutcome::NotJson : JsonParseOutcome::Ok) << c.text;
        // A text past a limit is NotJson with beyondLimits set, which lets a caller tell an
        // oversized document from a broken one.
        EXPECT_EQ(parsed.beyondLimits, c.beyond) << c.text;
    }
    EXPECT_FALSE(parseJson("{", small).beyondLimits);  // merely broken
}

// A product as a list reply carries it: some fifty fields, a few lists.
std::string productEntry(int id) {
    // One product object: an ID, 44 generated fields cycling through a number, a text and an image
    // link, then a list of four attribute objects, three image links, two empty lists and three
    // trailing numbers.
    std::string entry = "{\"ID\":" + std::to_string(id);
    for (int field = 0; field < 44; ++field) {
        const std::string name = ",\"ProductField" + std::to_string(field) + "\":";
        switch (field % 3) {
            case 0: entry += name + std::to_string(id * 7 + field); break;
            case 1: entry += name + "\"Value text " + std::to_string(id) + "\""; break;
            default: entry += name + "\"https://images.example.com/p/" + std::to_string(id) + ".png\""; break;
        }
    }
    entry += R"(,"Attributes":[{"Name":"Colour","Value":"Red"},{"Name":"Size","Value":"L"},)"
             R"({"Name":"Fit","Value":"Slim"},{"Name":"Care","Value":"Wash"}])";
    entry += R"(,"MultipleImages":["https://images.example.com/a.png","https://images.example.com/b.png",)"
             R"("https://images.example.com/c.png"],"VariantProducts":[],"VariantProperties":[])";
    return entry + R"(,"WebPrice":12.5,"MRP":14.0,"Inventory":7})";
}

TEST(JsonTest, TheLargestRealRepliesStayWithinTheDefaultLimits) {
    std::string list = R"({"messageCode":"1004","Message":"Success","TotalRecords":10000,"Products":[)";
    // Products are joined by commas, with none before the first.
    for (int id = 0; id < 10000; ++id) list += (id == 0 ? "" : ",") + productEntry(id);
    list += "]}";
    const JsonParseResult parsed = parseJson(list);
    // On failure the message reports the document's size in bytes.
    ASSERT_EQ(parsed.outcome, JsonParseOutcome::Ok) << list.size() << " bytes";
    EXPECT_EQ(parsed.value["Products"].size(), 10000u);
}

TEST(JsonTest, ObjectsKeepDocumentOrderAndTheLastDuplicate) {
    const auto reply = parseJsonObject(R"({"z": 1, "a": 2, "z": 3})");
    ASSERT_TRUE(reply);
    // Members keep the place where their key first appears, so "z" stays first, yet a repeated key
    // takes its last value, 3 rather than 1.
    EXPECT_EQ(reply->begin().key(), "z");
    EXPECT_EQ(wholeAt(*reply, "z"), 3);
}

TEST(JsonTest, RepeatedKeysAtEveryLevelKeepTheirFirstPlaceAndTheLastValue) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"a": {"x": 1, "y": 2, "x": 3}, "b": [{"k": 1, "k": 2}]})",
         R"({"a":{"x":3,"y":2},"b":[{"k":2}]})"},
        // A repeated key replaces the whole earlier value, whatever its kind.
        {R"({"a": {"deep": [1, 2]}, "b": 1, "a": 5})", R"({"a":5,"b":1})"},
        {R"({"a": 5, "b": 1, "a": {"deep": [1, {"c": 1, "c": null}]}})",
         R"({"a":{"deep":[1,{"c":null}]},"b":1})"},
        // The same key in sibling and nested objects is no repeat.
        {R"({"k": {"k": {"k": 1}}, "o": {"k": 2}})", R"({"k":{"k":{"k":1}},"o":{"k":2}})"},
        {R"({"": 1, "": 2})", R"({"":2})"},
    };
    for (const auto& [text, expected] : cases) {
        const JsonParseResult parsed = parseJson(text);
        ASSERT_EQ(parsed.outcome, JsonParseOutcome::Ok) << text;
        // Comparing the compact dump checks member order and the surviving values in one step.
        EXPECT_EQ(parsed.value.dump(), expected) << text;
    }
}

TEST(JsonTest, ObjectsWithManyKeysParseAsTheLibraryParsesThem) {
    // Wide objects, with repeats both among the first few keys and far beyond them, at the top
    // level and nested; the library's own parser gives the expected document.
    std::string wide = "{";
    for (int i = 0; i < 3000; ++i) {
        // With i a multiple of 7 the name is key(i/3); for example, i = 14 writes key4 again,
        // which was first written at i = 4. This makes repeats land both near the start and far
        // into the object.
        const int name = (i % 7 == 0) ? i / 3 : i;  // every seventh key repeats an earlier one
        wide += "\"key" + std::to_string(name) + "\": " + std::to_string(i) + ", ";
    }
    wide += R"("nested": {"first": 0)";
    for (int i = 0; i < 500; ++i) {
        // 500 members named n0 to n299, so names from n0 to n199 repeat, and together with "first"
        // the nested object ends with 301 keys.
        wide += ", \"n" + std::to_string(i % 300) + "\": [" + std::to_string(i) + "]";
    }
    // key0, the document's first key, is repeated last with a string, so it must keep first place
    // yet read "last".
    wide += "}, \"key0\": \"last\"}";

    const JsonParseResult parsed = parseJson(wide);
    ASSERT_EQ(parsed.outcome, JsonParseOutcome::Ok);
    // The library's own parser gives the reference document.
    EXPECT_EQ(parsed.value.dump(), Json::parse(wide).dump());
    EXPECT_EQ(parsed.value.begin().key(), "key0");
    EXPECT_EQ(textAt(parsed.value, "key0"), "last");
    EXPECT_EQ(parsed.value["nested"].size(), 301u);

    // A wide object that goes wrong late is still no document.
    EXPECT_EQ(parseJson(wide.substr(0, wide.size() - 1)).outcome, JsonParseOutcome::NotJson);
}

TEST(JsonTest, TextFormOfBuiltTextThatIsNotUtf8NeverThrows) {
    // A string built in code, not parsed, can hold invalid UTF-8, and textForm must still return
    // without throwing.
    Json list = Json::array({std::string("\xFF")});
    EXPECT_NO_THROW(textForm(list));
}

TEST(JsonTest, DumpedTextIsTheTextAsTheWriterWritesIt) {
    std::string everyByte;
    for (int byte = 0; byte < 0x80; ++byte) everyByte.push_back(static_cast<char>(byte));
    // Every ASCII byte, then a quote, a backslash and multibyte UTF-8, then the empty string.
    for (const std::string& text : {everyByte, std::string("q\"uote \\ \xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80"), std::string()}) {
        const std::string quoted = Json(text).dump();
        // dumpedText must equal the library's dump of the string with the surrounding quotes
        // removed by substr.
        EXPECT_EQ(dumpedText(text), quoted.substr(1, quoted.size() - 2));
    }
}

}  // namespace
}  // namespace vantorell::platform
