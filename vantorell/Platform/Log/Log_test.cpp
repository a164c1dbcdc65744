#include "vantorell/Platform/Log/Log.hpp"

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vantorell/Platform/Log/SecretValueMask.hpp"

namespace vantorell::platform {
namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        Log::setSink([this](LogLevel level, const std::string& line) { lines.emplace_back(level, line); });
        Log::setLevel(LogLevel::Info);
    }
    void TearDown() override {
        Log::setSink(nullptr);
        Log::setLevel(LogLevel::Info);
    }
    std::vector<std::pair<LogLevel, std::string>> lines;
};

TEST_F(LogTest, LevelFilterAndSink) {
    Log::debug("hidden");
    Log::info("url = http://127.0.0.1/x");
    Log::error("boom");
    Log::write(LogLevel::Off, "never");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::make_pair(LogLevel::Info, std::string("url = http://127.0.0.1/x")));
    EXPECT_EQ(lines[1].first, LogLevel::Error);

    Log::setLevel(LogLevel::Debug);
    Log::debug("shown");
    EXPECT_EQ(lines.back().second, "shown");
    Log::setLevel(LogLevel::Off);
    Log::error("dropped");
    EXPECT_EQ(lines.size(), 3u);
}

TEST_F(LogTest, DefaultSinkSaysWhoseLineItIsAndItsLevel) {
    Log::setSink(nullptr);
    Log::setLevel(LogLevel::Debug);
    ::testing::internal::CaptureStderr();
    Log::debug("d");
    Log::info("i");
    Log::warning("no host configuration");
    Log::error("e");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vantorell debug: d\nvantorell info: i\nvantorell warning: no host configuration\nvantorell error: e\n");
}

TEST_F(LogTest, ThrowingOrLoggingSinkIsHarmless) {
    Log::setSink([](LogLevel, const std::string&) { throw std::runtime_error("sink down"); });
    EXPECT_NO_THROW(Log::info("x"));
    Log::setSink([this](LogLevel level, const std::string& line) {
        if (line == "outer") Log::info("inner");  // must not deadlock
        lines.emplace_back(level, line);
    });
    Log::info("outer");
    EXPECT_EQ(lines.size(), 2u);
}

TEST(LogMaskTest, SecretNames) {
    for (const char* name : {"token", "AccessToken", "refresh_token", "Password", "user_passwd", "OTP",
                             "otpCode", "consumerSecret", "oauth_signature", "Authorization", "pin",
                             "CVV", "pwd", "sig", "SIG", "myOTP", "x_TOKEN"}) {
        EXPECT_TRUE(Log::isSecretName(name)) << name;
    }
    for (const char* name : {"userName", "storeId", "shipping", "pinCode", "email", "", "design", "signup", "sign",
                             "oauth_signature_method", "OAuth_Signature_Method",
                             "to", "ot", "pa", "xot", "toke"}) {
        EXPECT_FALSE(Log::isSecretName(name)) << name;
    }
    EXPECT_EQ(Log::mask("abc"), "<masked>");
    EXPECT_EQ(Log::mask(""), "");
}

TEST(LogMaskTest, MaskJsonAtAnyDepth) {
    const Json reply = Json::parse(R"({
        "Message": "ok",
        "AccessToken": "t0k3n",
        "OTP": 123456,
        "Empty": {"password": ""},
        "Users": [{"name": "a", "Password": "p", "Secret": null}],
        "Authorization": {"scheme": "Basic"}
    })");
    const Json masked = Log::maskJson(reply);
    EXPECT_EQ(masked["Message"], "ok");
    EXPECT_EQ(masked["AccessToken"], "<masked>");
    EXPECT_EQ(masked["OTP"], "<masked>");
    EXPECT_EQ(masked["Empty"]["password"], "");
    EXPECT_EQ(masked["Users"][0]["name"], "a");
    EXPECT_EQ(masked["Users"][0]["Password"], "<masked>");
    EXPECT_TRUE(masked["Users"][0]["Secret"].is_null());
    EXPECT_EQ(masked["Authorization"], "<masked>");
    EXPECT_EQ(masked.begin().key(), "Message");  // order kept
}

TEST(LogMaskTest, MaskJsonTextAndFreeText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"token":"abc","n":1})", R"({"token":"<masked>","n":1})"},
        {R"([{"otp":"1"}])", R"([{"otp":"<masked>"}])"},
        {"Authorization: Bearer abc.def\nAccept: */*", "Authorization: <masked>\nAccept: */*"},
        {"url = http://h/p?oauth_signature=abc%3D&x=1", "url = http://h/p?oauth_signature=<masked>&x=1"},
        {R"(broken {"password":"hunter2", "user":"u")", R"(broken {"password":"<masked>", "user":"u")"},
        {"password = secret1 next", "password = <masked> next"},
        // No part of a secret may show: escaped quotes, a reply cut off inside the value,
        // credentials after the scheme's blank.
        {R"(broken {"password":"hun\"ter2", "user":"u")", R"(broken {"password":"<masked>", "user":"u")"},
        {R"(cut {"n":1,"token":"abcdef)", R"(cut {"n":1,"token":"<masked>)"},
        {"Authorization=Basic dXNlcjpw", "Authorization=<masked>"},
        {"no secrets here: fine", "no secrets here: fine"},
        {"", ""},
        // Blanks and line breaks around the sign, and signs written percent-encoded.
        {"cut {\"AccessToken\":\t\"t0k\", \"OTP\"\n:\n\"42\"", "cut {\"AccessToken\":\t\"<masked>\", \"OTP\"\n:\n\"<masked>\""},
        {"echo AccessToken%3Dt0k%26user%3Dann", "echo AccessToken%3D<masked>%26user%3Dann"},
        {"echo Pass%77ord%3A%20%22hun%5C%22ter2%22%2C", "echo Pass%77ord%3A%20%22<masked>%22%2C"},
        {"echo token%3d%zz&n=1", "echo token%3d<masked>&n=1"},
        // Texts inside a JSON reply are free text as well: an echoed request.
        {R"({"Echo":"UserName=ann&Password=hunter2","N":"50%"})", R"({"Echo":"UserName=ann&Password=<masked>","N":"50%"})"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Log::maskJsonText(input), expected) << input;
    }
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(Log::maskJsonText(deep), deep);  // too deep to walk: logged as plain text
}

TEST(LogMaskTest, SignedAddressesInsideTexts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // A storage address handed out by a reply: its signature is a credential.
        {R"({"Url":"http://b/receipts/Data?sv=2021-08-06&sr=b&sp=cw&sig=Ab%2Bc%3D","Message":"ok"})",
         R"({"Url":"http://b/receipts/Data?sv=2021-08-06&sr=b&sp=cw&sig=<masked>","Message":"ok"})"},
        // Whole parameter names only: "design" and "sign" are not signatures.
        {R"({"Url":"http://h/x?design=blue&Sig=abc&sign=1&signature=def"})",
         R"({"Url":"http://h/x?design=blue&Sig=<masked>&sign=1&signature=<masked>"})"},
        {"url = http://h/x?SIG=abc&n=1", "url = http://h/x?SIG=<masked>&n=1"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Log::maskJsonText(input), expected) << input;
    }
    EXPECT_EQ(Log::maskForm("http://b/r?sp=cw&sig=s%2F1&design=x"), "http://b/r?sp=cw&sig=<masked>&design=x");
}

TEST(LogMaskTest, ValuesOfPairsNamedAsSecrets) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"Name":"AccessToken","Value":"t0k"})", R"({"Name":"AccessToken","Value":"<masked>"})"},
        // Member names in any case, the value before its name, values of any kind.
        {R"([{"value":"p","name":"password"}])", R"([{"value":"<masked>","name":"password"}])"},
        {R"({"NAME":"OTP","VALUE":123456})", R"({"NAME":"OTP","VALUE":"<masked>"})"},
        {R"({"Settings":[{"Name":"Colour","Value":"red"},{"Name":"sig","Value":{"a":"b"}}]})",
         R"({"Settings":[{"Name":"Colour","Value":"red"},{"Name":"sig","Value":"<masked>"}]})"},
        {R"({"Name":"Token","Value":null})", R"({"Name":"Token","Value":null})"},
        // Only a text names the pair.
        {R"({"Name":["Token"],"Value":"v"})", R"({"Name":["Token"],"Value":"v"})"},
        {R"({"Title":"Token","Value":"v"})", R"({"Title":"Token","Value":"v"})"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Log::maskJsonText(input), expected) << input;
    }
}

TEST(LogMaskTest, NamedSecretsAreTheTextsThatMaskJsonMasksByName) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        // A login reply's token, and its user id beside it under a name of its own.
        {R"({"Token":{"AccessToken":"t0k","UserId":"U-1"},"Message":"ok"})", {"t0k"}},
        {R"({"OTP":["1234","5678"],"otpCount":2,"Password":null})", {"1234", "5678"}},
        {R"([{"Name":"AccessToken","Value":"v1"},{"name":"Colour","value":"red"}])", {"v1"}},
        {R"({"Echo":"Password=p1","Message":"ok"})", {}},
        {R"("t0k")", {}},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Log::namedSecrets(Json::parse(input)), expected) << input;
    }
    // A name left out in any case, as a member and as a pair's name; other secret names stay.
    const Json address = Json::parse(R"({"PIN":"560001","Token":"t0k","Fields":[{"Name":"pin","Value":"560002"}]})");
    EXPECT_EQ(Log::namedSecrets(address, "Pin"), std::vector<std::string>{"t0k"});
    EXPECT_EQ(Log::namedSecrets(address), (std::vector<std::string>{"560001", "t0k", "560002"}));
}

// A known secret that runs on past where the masking by name ends a value (a blank, a quote, a
// "&") is masked whole with it, never cut there.
TEST(LogMaskTest, KnownSecretsAreMaskedWholeWithTheValuesMaskedByName) {
    const SecretValueMask known({"correct horse battery", "it's \"Q\" time", "p&q=r"});
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"bad request: username=u&password=correct horse battery, again", "bad request: username=u&password=<masked>, again"},
        {R"({"Detail":"password=it's \"Q\" time; sorry"})", R"({"Detail":"password=<masked>; sorry"})"},
        {"password%3Dcorrect%20horse%20battery%26x", "password%3D<masked>%26x"},
        {"note: correct horse battery", "note: <masked>"},
        {R"({"correct horse battery":{"n":"p&q=r"}})", R"({"<masked>":{"n":"<masked>"}})"},
    };
    for (const auto& [input, expected] : texts) {
        EXPECT_EQ(Log::maskJsonText(input, &known), expected) << input;
    }
    // Without them the masking by name stays as it is.
    EXPECT_EQ(Log::maskJsonText(texts[0].first), "bad request: username=u&password=<masked> horse battery, again");
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"a=1&password=p&q=r&b=2", "a=1&password=<masked>&b=2"},
        {"a=p&q=r&b=2", "a=<masked>&b=2"},
        {"http://h/x?note=correct%20horse%20battery&n=1", "http://h/x?note=<masked>&n=1"},
        {"http://h/correct%20horse%20battery/x?token=t&n=1", "http://h/<masked>/x?token=<masked>&n=1"},
    };
    for (const auto& [input, expected] : forms) {
        EXPECT_EQ(Log::maskForm(input, &known), expected) << input;
    }
}

TEST(LogMaskTest, NamedSecretsWithinBounds) {
    const Json reply = Json::parse(R"({"OTP":"1","Token":"abcd","Password":"0123456789","Pin":"5678","pwd":"efgh"})");
    EXPECT_EQ(Log::namedSecrets(reply, {}, {.shortest = 4, .longest = 8, .most = 2}), (std::vector<std::string>{"abcd", "5678"}));
    EXPECT_EQ(Log::namedSecrets(reply, "pin", {.shortest = 4, .longest = 10}),
              (std::vector<std::string>{"abcd", "0123456789", "efgh"}));
}

// The masked dump of a value is the value's dump where nothing is masked.
TEST(LogMaskTest, MaskedJsonIsTheDumpOfTheValue) {
    for (const char* input : {R"({"a":"q\"uote \\ back\/slash","b":"\u0001\u001f\b\f\n\r\t\u007f","c":"\u00e9\u2028\ud83d\ude00"})",
                              R"([1,-2,0,3.25,1e300,-0.0,18446744073709551615,-9223372036854775808,true,false,null,{},[],"",{"n":{"m":[[]]}}])", "12", R"("text")", "null"}) {
        const Json value = Json::parse(input);
        std::string line = "Reply: ";
        EXPECT_TRUE(Log::appendMaskedJson(line, value, nullptr));
        EXPECT_EQ(line, "Reply: " + value.dump()) << input;
    }
}

// Masked by name and by value in one masking over the dump: no byte of a known secret shows,
// whatever the JSON syntax makes of it, and what is masked by name keeps its shape.
TEST(LogMaskTest, MaskedJsonShowsNoByteOfAKnownSecret) {
    const SecretValueMask known({"20261213", "1234,5678", R"(Pw":"SECRET-3)", R"(SECRET-4","pin":"77)", "x\"y"});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"Echo":20261213,"N":1})", R"({"Echo":<masked>,"N":1})"},
        {R"({"L":[1234,5678],"M":[1234]})", R"({"L":[<masked>],"M":[1234]})"},
        {R"({"Pw":"SECRET-3","N":1})", R"({"<masked>","N":1})"},
        {R"({"a":"SECRET-4","pin":"77","b":2})", R"({"a":"<masked>","b":2})"},
        {R"({"q":"x\"y"})", R"({"q":"<masked>"})"},
        // By name: other values than texts in quotes, as texts; null and "" as they are.
        {R"({"OTP":123456,"Token":{"AccessToken":"t"},"Secret":null,"password":"","pin":20261213})",
         R"({"OTP":"<masked>","Token":"<masked>","Secret":null,"password":"","pin":"<masked>"})"},
        {R"({"Echo":"user=ann&password=p 1"})", R"({"Echo":"user=ann&password=<masked> 1"})"},
        {R"({"Echo":"say \"password=\"p\" \" now"})", R"({"Echo":"say \"password=\"<masked>\" \" now"})"},
    };
    for (const auto& [input, expected] : cases) {
        std::string line;
        Log::appendMaskedJson(line, Json::parse(input), &known);
        EXPECT_EQ(line, expected) << input;
        EXPECT_EQ(Log::maskJsonText(input, &known), expected) << input;
    }
}

// Of a long dump only the head shows: never half a character, an escape or a secret.
TEST(LogMaskTest, MaskedJsonShowsTheHeadOfALongDump) {
    const SecretValueMask known({"SECRET-LONG-0123456789"});
    struct Case {
        std::string input;
        std::size_t mostShown;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {R"({"T":"ab\u00e9\u00e9"})", 9, R"({"T":"ab)"},  // U+00E9 is bytes 8 and 9
        {R"({"T":"ab\u00e9\u00e9"})", 10, "{\"T\":\"ab\u00e9"},
        {R"({"T":"a\u0001b"})", 10, R"({"T":"a)"},  // inside "\u0001"
        {R"({"T":"a\\\"b"})", 9, R"({"T":"a\\)"},   // after one escape, before the next
        {R"({"T":"a\\\"b"})", 10, R"({"T":"a\\)"},  // inside the second
        {R"({"T":"xx SECRET-LONG-0123456789 yy"})", 12, R"({"T":"xx <masked>)"},
        {R"({"Password":"hunter2hunter2","n":1})", 16, R"({"Password":"<masked>)"},
        {R"({"OTP":[1,2,3,4,5,6,7,8,9],"n":1})", 12, R"({"OTP":"<masked>")"},
        {R"({"Echo":"a password=hunter2hunter2 b"})", 24, R"({"Echo":"a password=<masked>)"},
        {R"({"T":[1,2]})", 11, R"({"T":[1,2]})"},  // all of it: nothing cut
    };
    for (const auto& c : cases) {
        std::string line;
        const bool whole = Log::appendMaskedJson(line, Json::parse(c.input), &known, c.mostShown, 22);
        EXPECT_EQ(line, c.expected) << c.input << " cut at " << c.mostShown;
        EXPECT_EQ(whole, line == Json::parse(c.input).dump()) << c.input;
    }
    // The known secret's form is 22 bytes: the dump is written as far as one that starts before
    // the cut may reach, and no further, however long the value.
    std::string line;
    const Json huge = {{"T", "xx SECRET-LONG-0123456789 " + std::string(10000000, 'y')}, {"U", Json::array()}};
    EXPECT_FALSE(Log::appendMaskedJson(line, huge, &known, 12, 22));
    EXPECT_EQ(line, R"({"T":"xx <masked>)");
}

TEST(LogMaskTest, CutPlace) {
    const std::vector<std::tuple<std::string, std::size_t, std::size_t>> cases = {
        {"abc", 5, 3}, {"abcdef", 4, 4}, {"ab\xC3\xA9" "c", 3, 2}, {"ab\xC3\xA9" "c", 4, 4},
        {"ab%41cd", 3, 2}, {"ab%41cd", 4, 2}, {"ab%41cd", 5, 5},
        {R"(a\"b)", 2, 1}, {R"(a\"b)", 3, 3}, {R"(a\u00e9b)", 6, 1}, {R"(a\\u00e9)", 2, 1}, {R"(a\\u00e9)", 4, 4},
    };
    for (const auto& [line, most, expected] : cases) {
        EXPECT_EQ(Log::cutPlace(line, most), expected) << line << " at " << most;
    }
}

TEST(LogMaskTest, MaskForm) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"UserName=a&Password=p%26q&x=", "UserName=a&Password=<masked>&x="},
        {"http://h/DeveloperAPI/x?a=1&oauth_token=t&oauth_signature=s",
         "http://h/DeveloperAPI/x?a=1&oauth_token=<masked>&oauth_signature=<masked>"},
        {"token=a?b&c=d", "token=<masked>&c=d"},
        {"otp=&flag", "otp=&flag"},
        {"Access%54oken=t&AccessToken%3Dt&next=/x%3Ftoken%3Dt", "Access%54oken=<masked>&AccessToken%3D<masked>&next=/x%3Ftoken%3D<masked>"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(Log::maskForm(input), expected) << input;
    }
}

}  // namespace
}  // namespace vantorell::platform
