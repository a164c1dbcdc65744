// What a server reads back from the values that the services send, read with a standard form
// decoder ("+" a blank, "%hh" decoded): data values come back exactly, credentials keep the bytes
// that the accounts on the server were made with.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/FormFields.hpp"
#include "testing/RecordingTransport.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ShipingAddressBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/UserProfileBO.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Cart.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Customer.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Order.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Product.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/Store.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {
namespace {

using platform::TransportRequest;
using testing::formDecoded;
using testing::formFields;
using testing::RecordingTransport;

// Stands in for both the success and the failure callback, since these tests look only at the
// request that a call sends and never at its outcome.
const auto ignore = [](auto) {};

// Gives the form that the two entity-escaped operations are expected to deliver: for the review it
// is what the server must read, and for the feedback comment it is the field's earlier bytes.
std::string escaped(const std::string& text) { return BaseBL::convertSpecialCharactersFromStringForAddress(text); }

/// One way a service writes an outside value: the call that sends it, where the value stands in
/// what was sent, and what the server must read there.
struct Builder {
    // Label put into SCOPED_TRACE, so a failing check names the operation that produced it.
    std::string kind;
    // Makes one service call carrying `value`; the fixture's transport records the request instead
    // of sending it.
    std::function<void(const std::string& value)> send;
    /// The field of the request that carries the value, as it was sent (not decoded).
    std::function<std::string(const TransportRequest& sent)> field;
    /// The value as the server reads it out of the decoded field.
    std::function<std::string(const std::string& decodedField)> readBack;
    /// What the server must read: the value, or the value as the operation escapes it.
    std::function<std::string(const std::string& value)> meant;
    /// The field as it was sent before "+" and "%" were written for a form decoder, worked out
    /// from the decoded field; empty for a builder whose earlier bytes other tests pin.
    std::function<std::string(const std::string& decodedField)> earlierBytes;
};

// Every service call in these tests goes through one RecordingTransport, which gives the same
// canned reply to every request; each test then reads what was recorded.
class ValueEncodingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The services send through the default transport, so it must be installed before any call
        // for the request to be recorded.
        platform::HttpTransport::setDefault(transport_);
        // The reply only needs to exist so that each call can complete; no test here reads what it
        // says.
        transport_->respondWith(RecordingTransport::reply(R"({"messageCode":"1005","Message":"no"})"));
        VantorellUserDefaults::setAccessToken("access-tok");
        VantorellUserDefaults::setOTPToken("otp-tok");
        // Stored values the services read when they build a request; "U1" appears in the expected
        // password change body.
        VantorellUserDefaults::setUserId("U1");
    }
    void TearDown() override {
        // Waits for any request still running before the default transport is cleared.
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
    }

    // Runs `call`, waits until the transport has finished with it, then returns the last recorded
    // request, which is the one `call` sent.
    TransportRequest sentBy(const std::function<void()>& call) {
        call();
        transport_->waitIdle();
        return transport_->lastRequest().value();
    }

    // Splits the body on "&" and returns the raw, undecoded text after "name=" in the first pair
    // that starts with it; for example "a=1&deliveryslotid=x%26y" gives "x%26y" for
    // "deliveryslotid". Because of that split, a raw "&" inside a value would cut the field short.
    // A missing field records a non-fatal failure and returns "".
    static std::string bodyField(const TransportRequest& sent, const std::string& name) {
        const auto body = sent.body.value_or("");
        for (const auto& pair : platform::split(body, "&")) {
            if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
        }
        ADD_FAILURE() << "no field " << name << " in " << body;
        return "";
    }
    static std::string queryField(const TransportRequest& sent, const std::string& name) {
        // Takes the text after the first "?"; with no "?", find returns npos, and npos + 1 wraps
        // to 0, so the whole URL is searched.
        const auto query = sent.url.substr(sent.url.find('?') + 1);
        for (const auto& pair : platform::split(query, "&")) {
            if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
        }
        ADD_FAILURE() << "no query field " << name << " in " << sent.url;
        return "";
    }
    /// A text member of the document's one inner object.
    static std::string member(const std::string& document, const char* object, const char* key) {
        // Each step can miss (unparsable text, no such object, no text member); any miss ends in
        // the EXPECT_TRUE failure and an empty result.
        const auto parsed = platform::parseJson(document);
        const Json* inner = parsed.outcome == platform::JsonParseOutcome::Ok ? platform::objectAt(parsed.value, object)
                                                                             : nullptr;
        auto text = inner ? platform::textAt(*inner, key) : std::nullopt;
        EXPECT_TRUE(text) << document;
        return text.value_or("");
    }

    // Six operations, each paired with where its value lands and how a form decoder must read it
    // back; the last one has no earlier bytes and is skipped by the second test.
    std::vector<Builder> builders() {
        const auto same = [](const std::string& text) { return text; };
        // The earlier form of a field: its decoded bytes with only "&" written as "%26", so
        // "x&y=z" was sent as "x%26y=z".
        const auto ampersandsOnly = [](const std::string& text) { return platform::replaceAll(text, "&", "%26"); };
        // Three of the builders send a JSON document in the InputData body field and read the
        // value out of one of its members.
        const auto inputData = [](const TransportRequest& sent) { return bodyField(sent, "InputData"); };
        return {
            {"form pair",
             [](const std::string& value) { Cart().setDeliverySlot(value, "30/12/2024", ignore, ignore); },
             [](const TransportRequest& sent) { return bodyField(sent, "deliveryslotid"); }, same, same,
             ampersandsOnly},
            {"InputData document",
             [](const std::string& value) {
                 ShipingAddressBO address;
                 address.phoneno = value;
                 // The address's phone number is expected back as "mobileno" inside
                 // "shippingaddress".
                 Customer().saveAddress(address, ignore, ignore);
             },
             inputData, [](const std::string& document) { return member(document, "shippingaddress", "mobileno"); },
             same, ampersandsOnly},
            {"entity-escaped review",
             [](const std::string& value) { Product().submitReviewWithProductid("9", 5, "t", value, ignore, ignore); },
             inputData, [](const std::string& document) { return member(document, "Review", "Message"); }, escaped,
             ampersandsOnly},
            {"entity-escaped feedback comment",
             [](const std::string& value) { Order().saveOrderFeedBack("O1", 4, value, ignore, ignore); },
             [](const TransportRequest& sent) { return bodyField(sent, "Comments"); }, same, escaped, ampersandsOnly},
            {"profile edit",
             [](const std::string& value) {
                 UserProfileBO profile;
                 profile.PhoneNo = value;
                 // For the profile edit, the earlier bytes are the whole decoded document passed
                 // through encodeSpecialCharactersManually, not just its ampersands.
                 Customer().editUserProfileWithObject(profile, ignore, ignore);
             },
             inputData, [](const std::string& document) { return member(document, "customer", "PhoneNo"); }, same,
             [](const std::string& document) { return BaseBL::encodeSpecialCharactersManually(document); }},
            {"query value", [](const std::string& value) { Store().getStoresWithPincode(value, ignore, ignore); },
             [](const TransportRequest& sent) { return queryField(sent, "pincode"); }, same, same, nullptr},
        };
    }

    // Base URLs and merchant id the services build requests from; "M1" appears in the expected
    // bodies below.
    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", "http://127.0.0.1:8080/DeveloperAPI"},
        {"FRONT_API", "http://127.0.0.1:8080/front/"},
        {"MERCHANT_ID", "M1"},
    }};
    // Built from environment_'s directory, which works only because members are initialized in
    // declaration order and environment_ is declared first.
    testing::SharedStoreIn sharedStore_{environment_.directory()};
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
};


TEST_F(ValueEncodingTest, AFormDecoderReadsBackEveryDataValueAsItWasMeant) {
    // Each value holds a "+", a "%" or a raw "&"; the last mixes a valid escape, an invalid "%zz",
    // a plus and a trailing "%", so a decoder that mishandles any of them changes the read-back
    // value.
    const std::vector<std::string> values = {"+65 9123 4567", "2+2=4", "100%25", "50%", "x&y=z", "c++", "%2B%zz+%"};
    for (const auto& builder : builders()) {
        for (const auto& value : values) {
            SCOPED_TRACE(builder.kind + " with '" + value + "'");
            const auto field = builder.field(sentBy([&] { builder.send(value); }));
            // The raw field is streamed on failure, so the message shows the exact bytes that
            // decoded wrongly.
            EXPECT_EQ(builder.readBack(formDecoded(field)), builder.meant(value)) << field;
        }
    }
}

// Pins the bytes sent for values without "+" or "%": for those, the field must equal what its
// builder's earlierBytes rebuilds from the field's own decoding.
TEST_F(ValueEncodingTest, ValuesWithoutPlusOrPercentGoOutAsBefore) {
    for (const auto& builder : builders()) {
        // A builder whose earlierBytes was given as nullptr converts to false, so only the query
        // builder is skipped.
        if (!builder.earlierBytes) continue;
        for (const std::string value : {"x&y=z", "A & B <b> \"q\" 'a' 9123"}) {
            SCOPED_TRACE(builder.kind + " with '" + value + "'");
            const auto field = builder.field(sentBy([&] { builder.send(value); }));
            EXPECT_EQ(field, builder.earlierBytes(formDecoded(field)));
        }
    }
}

// Credentials are compared as whole bodies. In the user name and the password only "&" becomes
// "%26", while "+" and "%25" stay as typed: "p+1%25&q" goes out as "p+1%25%26q".
TEST_F(ValueEncodingTest, CredentialsKeepTheBytesTheAccountsWereMadeWith) {
    const std::string user = "a+b%25&c@x";
    const std::string password = "p+1%25&q";
    const std::string mobile = "+65 9123&4567";
    // One credential operation: its label, the call on a fresh Customer, and the exact body it
    // must send.
    struct Case {
        std::string operation;
        std::function<void(Customer&)> call;
        std::string body;
    };
    // In the OTP reset the new password "n+w %" goes out as "n+w%20%25", with space and "%"
    // escaped, while the OTP "1+2%&" keeps its "%" and only its "&" is escaped. In registration
    // the password's "&" is first written as "&amp;" and its own "&" then sent as "%26".
    const std::vector<Case> cases = {
        {"login", [&](Customer& c) { c.loginWithEmailId(user, password, ignore, ignore); },
         "MerchantId=M1&username=a+b%25%26c@x&password=p+1%25%26q"},
        {"password change", [&](Customer& c) { c.changePassword("ignored", password, ignore, ignore); },
         "userid=U1&password=p+1%25%26q"},
        {"password reset", [&](Customer& c) { c.forgotPasswordWithEmail(user, ignore, ignore); },
         "InputFormat=application/json&MerchantId=M1&username=a+b%25%26c@x"},
        {"OTP reset", [&](Customer& c) { c.verifyOTP(user, "n+w %", "1+2%&", "t", ignore, ignore); },
         "MerchantId=M1&username=a+b%25%26c@x&password=n+w%20%25&OTP=1+2%%26"},
        // Only the user name and the password are credentials; the mobile number is data.
        {"registration",
         [&](Customer& c) { c.registerUserWithEmail("F", "L", "e", mobile, password, "", "M", user, ignore, ignore); },
         "InputFormat=application/xml&MerchantId=M1&InputData="
         R"({"customer":{"merchantId":"M1","UserName":"a+b%25%26c@x","Password":"p+1%25%26amp;q","FirstName":"F",)"
         R"("AlternateEmail":"e","LastName":"L","MobileNo":"%2B65 9123%264567","Gender":"M"}})"},
        {"customer search", [&](Customer& c) { c.searchCustomer(mobile, ignore, ignore); },
         "InputFormat=application/xml&MerchantId=M1&InputData="
         R"({"customerSearch":{"merchantId":"M1","UserName":"+65 9123%264567"}})"},
    };
    // A new Customer for each case keeps one call from affecting the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        Customer customer;
        EXPECT_EQ(sentBy([&] { c.call(customer); }).body, c.body);
    }
    // The OTP request looks the number up as the user name too.
    const auto otp = sentBy([&] { Cart().sendRequestForOTP(mobile, "SG", ignore, ignore); });
    EXPECT_EQ(bodyField(otp, "InputData"),
              R"({"customer":{"merchantId":"M1","UserName":"+65 9123%264567","MobileNo":"%2B65 9123%264567"}})");
}

}  // namespace
}  // namespace vantorell
