/*
 * Exercises the Customer service at three levels: the static mappers that turn a parsed server
 * reply into a success or failure answer, the builders of the JSON documents sent as form input,
 * and the operations themselves run against a RecordingTransport that captures each request and
 * plays back a scripted reply. Every answer is rendered as one "ok:<text>" or "fail:<text>"
 * string, so table-driven cases compare a single value per reply. The fixture installs the
 * recording transport as the process default, seeds the stored tokens and user id, and waits for
 * the transport to go idle before removing it. Later tests check what an operation leaves behind:
 * stored session values, the login date stamp and the log.
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Customer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/FormFields.hpp"
#include "testing/LogCapture.hpp"
#include "testing/RecordingTransport.hpp"
#include "testing/ServiceTestSupport.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ConfigureBO.hpp"
#include "vantorell/Platform/Http/HttpTransport.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Settings/Settings.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"
#include "testing/SettingsTestSeam.hpp"

namespace vantorell {

using namespace customer_reply;
namespace {

using platform::TransportRequest;
using testing::RecordingTransport;
using MessageOrReply = Customer::MessageOrReply;

// A reference to the base layer's generic error text. The mappers expect this whenever a reply
// lacks a usable message, the code is not text, or a request fails without a reply.
const std::string& kServerError = BaseBL::SERVER_ERROR;
// The DEVELOPER_API value the fixture environment provides. pathOf strips the host, so expected
// paths begin at "/DeveloperAPI".
constexpr const char* kDeveloperApi = "http://127.0.0.1:8080/DeveloperAPI";
// A refusal whose exact text several mappers single out. Login, OTP verification and password
// change hand the whole reply to success as a dictionary, while logout sends it to failure. The
// same sentence without its final period is treated as an ordinary message.
const std::string kNoAccountReply =
    R"({"messageCode":"1003","Message":"There is no account existing with the details mentioned by you."})";

// ---- how tests read answers ----

/// "ok:<value>" or "fail:<value>", the value being the text or the dictionary's JSON.
std::string textOf(const std::string& value) { return value; }
// Dictionaries render as "dict" followed by their compact dump, so expectations build the same
// form with Json::parse(reply).dump() rather than reusing the raw reply text.
std::string textOf(const Json& value) { return "dict" + value.dump(); }
// Only the kind is shown. Profile contents are checked field by field in the profile tests.
std::string textOf(const Ref<UserProfileBO>&) { return "profile"; }
// Only the count is shown. Individual addresses are checked in the address-list test.
std::string textOf(const std::vector<Ref<ShipingAddressBO>>& addresses) {
    return std::to_string(addresses.size()) + " addresses";
}
// Renders token and user id separated by "/". An empty token with user id "." therefore prints as
// "session /.".
std::string textOf(const Customer::LoginSession& session) {
    return "session " + session.accessToken + "/" + session.userId;
}
// The reason text is what lets a table tell an accepted login that kept nothing apart from a real
// session.
std::string textOf(const Customer::NoSession& noSession) { return "no session, " + noSession.why; }
template <class... Alternatives>
std::string textOf(const std::variant<Alternatives...>& value) {
    // std::visit dispatches to the overload for whichever alternative the variant holds. This is
    // how MessageOrReply (text or dictionary) and the login result (session or no session) print.
    return std::visit([](const auto& alternative) { return textOf(alternative); }, value);
}

// Succeeded is tried first; any other content is read as Failed<Failure>.
template <class Success, class Failure>
std::string describe(const Answer<Success, Failure>& answer) {
    if (const auto* succeeded = std::get_if<Succeeded<Success>>(&answer)) {
        return "ok:" + textOf(succeeded->value);
    }
    return "fail:" + textOf(std::get<Failed<Failure>>(answer).value);
}

// One table row: the raw reply JSON text and the expected rendering from describe.
struct MappingCase {
    std::string reply;
    std::string answer;
};

template <class Mapping>
void expectAnswers(Mapping mapping, const std::vector<MappingCase>& cases) {
    // Each reply is parsed and mapped before being compared. Streaming the raw reply into the
    // failure message identifies the row that broke. The mapping is taken by value, so a static
    // member function or a lambda both fit.
    for (const auto& c : cases) EXPECT_EQ(describe(mapping(Json::parse(c.reply))), c.answer) << c.reply;
}

// ---- reply mapping ----

TEST(CustomerMappingTest, PlainMessageReplyNeedsBothTextsAndSucceedsOnlyOn1004) {
    // Success needs messageCode as text equal to 1004 and Message as text. "+1004" is accepted,
    // but a leading blank or "1004.0" is not, and a numeric 1004 is not text at all. On refusal,
    // an empty Message becomes the server error and a non-empty one is passed on as the failure.
    expectAnswers(Customer::mapPlainMessageReply, {
        {R"({"messageCode":"1004","Message":"Deleted"})", "ok:Deleted"},
        {R"({"messageCode":"1004","Message":""})", "ok:"},
        {R"({"messageCode":"1004"})", "fail:" + kServerError},
        {R"({"messageCode":1004,"Message":"x"})", "fail:" + kServerError},
        {R"({"messageCode":"+1004","Message":"ok"})", "ok:ok"},
        {R"({"messageCode":" 1004","Message":"x"})", "fail:x"},
        {R"({"messageCode":"1004.0","Message":"x"})", "fail:x"},
        {R"({"messageCode":"1009","Message":""})", "fail:" + kServerError},
        {R"({"messageCode":"1009","Message":"No such address"})", "fail:No such address"},
        {R"({"messageCode":"1004","Message":null})", "fail:" + kServerError},
    });
}

// Login accepts only text code 1004. An accepted reply without a usable access token, or without a
// textual user id, still succeeds but with NoSession and its reason, so nothing of the session is
// kept. A missing or empty Message on refusal gives the server error.
TEST(CustomerMappingTest, LoginNeedsAnAccessTokenToOpenASession) {
    expectAnswers(Customer::mapLoginReply, {
        {R"({"messageCode":"1003","Message":"Wrong"})", "fail:Wrong"},
        {R"({"messageCode":"1003","Message":""})", "fail:" + kServerError},
        {R"({"messageCode":"1003"})", "fail:" + kServerError},
        {R"({"messageCode":1004,"Token":{"AccessToken":"T1"}})", "fail:" + kServerError},
        {R"({"Message":"x","Token":{"AccessToken":"T1"}})", "fail:" + kServerError},
        // Accepted without a token: the operation says why and keeps nothing of the session.
        {R"({"messageCode":"1004","Message":"Success","Token":{}})", "ok:no session, the reply has no access token"},
        {R"({"messageCode":"1004","Token":"x"})", "ok:no session, the reply has no access token"},
        {R"({"messageCode":"1004","Token":{"AccessToken":7,"UserId":"U1"}})",
         "ok:no session, the reply has no access token"},
        {R"({"messageCode":"1004","Token":{"AccessToken":null,"UserId":"U1"}})",
         "ok:no session, the reply has no access token"},
        // A token without a user id of its own would be kept beside the previous customer's id.
        {R"({"messageCode":"1004","Message":"Success","Token":{"AccessToken":"T1"}})",
         "ok:no session, the reply has no user id"},
        {R"({"messageCode":"1004","Token":{"AccessToken":"T1","UserId":null}})",
         "ok:no session, the reply has no user id"},
        {R"({"messageCode":"+1004","Token":{"AccessToken":"T1","UserId":12}})",
         "ok:no session, its user id is not text"},
        // Texts, however unusable, are the operation's to judge before it keeps them.
        {R"({"messageCode":"1004","Token":{"AccessToken":"","UserId":"."}})", "ok:session /."},
        {kNoAccountReply, "ok:dict" + Json::parse(kNoAccountReply).dump()},
        {R"({"messageCode":"1003","Message":"There is no account existing with the details mentioned by you"})",
         "fail:There is no account existing with the details mentioned by you"},
    });

    // The one fully accepted reply: both texts present open a session carrying exactly the token
    // and user id given.
    expectAnswers(Customer::mapLoginReply, {
        {R"({"messageCode":"1004","Token":{"AccessToken":"T1","UserId":"U1"}})", "ok:session T1/U1"},
    });
}

// Under 1004, the textual SessionValid is passed to success; without it, the failure carries
// "false". Under 1016 the answer is always ok:false, even when SessionValid is a JSON true. Other
// codes fail with their message or with the server error when it is empty.
TEST(CustomerMappingTest, ValidateTokenHandsOnSessionValidOrFalse) {
    expectAnswers(Customer::mapValidateTokenReply, {
        {R"({"messageCode":"1004","SessionValid":"true"})", "ok:true"},
        {R"({"messageCode":"1004"})", "fail:false"},
        {R"({"messageCode":"1016","SessionValid":"false"})", "ok:false"},
        {R"({"messageCode":"1016"})", "ok:false"},
        {R"({"messageCode":"1016","SessionValid":true})", "ok:false"},
        {R"({"messageCode":"1005","Message":""})", "fail:" + kServerError},
        {R"({"messageCode":"1005","Message":"Expired"})", "fail:Expired"},
        {R"({"messageCode":1004,"SessionValid":"true"})", "fail:" + kServerError},
    });
}

// An accepted logout reports the fixed text "success" rather than the server's message, yet still
// requires Message to be present. The no-account dictionary goes to failure here, unlike in login.
TEST(CustomerMappingTest, LogoutSendsTheNoAccountReplyToFailure) {
    expectAnswers(Customer::mapLogoutReply, {
        {R"({"messageCode":"1004","Message":""})", "ok:success"},
        {R"({"messageCode":"1004"})", "fail:" + kServerError},
        {kNoAccountReply, "fail:dict" + Json::parse(kNoAccountReply).dump()},
        {R"({"messageCode":"1003","Message":"Other"})", "fail:Other"},
        {R"({"messageCode":"1005","Message":""})", "fail:" + kServerError},
    });
}

// Registration succeeds on text code 1004 or on a Message that is exactly "Success". The
// comparison is case-sensitive, so "success" under 1003 fails. A numeric 1004 with "Success" fails
// carrying that message, so the Success shortcut needs a textual code.
TEST(CustomerMappingTest, RegistrationIsAcceptedOn1004OrTheMessageSuccess) {
    expectAnswers(Customer::mapRegistrationReply, {
        {R"({"messageCode":"1004","Message":""})", "ok:success"},
        {R"({"messageCode":"1003","Message":"Success"})", "ok:success"},
        {R"({"messageCode":"1003","Message":"success"})", "fail:success"},
        {R"({"messageCode":"1003","Message":""})", "fail:" + kServerError},
        {R"({"messageCode":"1004"})", "fail:" + kServerError},
        {R"({"messageCode":1004,"Message":"Success"})", "fail:Success"},
    });
}

// Each row yields exactly one answer. The no-account reply succeeds as a dictionary, and a numeric
// code fails with the reply's own message instead of the server error.
TEST(CustomerMappingTest, OTPVerificationAnswersEveryReplyOnce) {
    expectAnswers(Customer::mapVerifyOTPReply, {
        {R"({"messageCode":"1004","Message":""})", "ok:success"},
        {R"({"messageCode":"1016","Message":""})", "fail:" + kServerError},
        {R"({"messageCode":"1016","Message":"OTP expired"})", "fail:OTP expired"},
        {kNoAccountReply, "ok:dict" + Json::parse(kNoAccountReply).dump()},
        {R"({"messageCode":"1003","Message":"Wrong OTP"})", "fail:Wrong OTP"},
        {R"({"messageCode":"1004"})", "fail:" + kServerError},
        {R"({"messageCode":1004,"Message":"Odd reply"})", "fail:Odd reply"},
    });
}

// Only the first customer in the list is judged. Its IsApproved is checked before IsLocked, and
// only textual flags count. "False" and even "notFALSE" mean not approved, so the test does not
// demand an exact match. Otherwise the server message is the answer.
TEST(CustomerMappingTest, SearchReportsTheFirstCustomersState) {
    const std::string notApproved = "ok:Mobile number is not being approved.";
    const std::string locked =
        "ok:Your account has been locked because of multiple failed login attempts. Please contact customer support.";
    expectAnswers(Customer::mapSearchReply, {
        {R"({"messageCode":"1004","Message":"m","Customers":[{"IsApproved":"False"}]})", notApproved},
        {R"({"messageCode":"1004","Message":"m","Customers":[{"IsApproved":"notFALSE","IsLocked":"true"}]})",
         notApproved},
        {R"({"messageCode":"1004","Message":"m","Customers":[{"IsApproved":"true","IsLocked":"TRUE"}]})", locked},
        {R"({"messageCode":"1004","Message":"m","Customers":[{"IsApproved":"true","IsLocked":"false"},
            {"IsApproved":"false"}]})", "ok:m"},
        {R"({"messageCode":"1004","Message":"","Customers":[{}]})", "ok:"},
        // Flags that are not text do not decide.
        {R"({"messageCode":"1004","Message":"m","Customers":[{"IsApproved":false,"IsLocked":true}]})", "ok:m"},
        {R"({"messageCode":"1004","Message":"m","Customers":{}})", "fail:m"},
        {R"({"messageCode":"1004","Message":"","Customers":[{"IsApproved":"false"},"x"]})", "fail:" + kServerError},
        {R"({"messageCode":"1004","Message":"m","Customers":[]})", "fail:m"},
        {R"({"messageCode":"1004","Message":"m"})", "fail:m"},
        {R"({"messageCode":"1009","Message":""})", "ok:"},
        {R"({"messageCode":"1005","Message":"No"})", "fail:No"},
        {R"({"messageCode":"1004","Customers":[{}]})", "fail:" + kServerError},
        {R"({"messageCode":1004,"Message":"Odd"})", "fail:Odd"},
    });
}

// The server message, even an empty one, is the success value on 1004; a numeric 1004 fails with
// the server error.
TEST(CustomerMappingTest, ChangePasswordHandsOverTheMessageOrTheNoAccountReply) {
    expectAnswers(Customer::mapChangePasswordReply, {
        {R"({"messageCode":"1004","Message":""})", "ok:"},
        {R"({"messageCode":"1004","Message":"Changed"})", "ok:Changed"},
        {kNoAccountReply, "ok:dict" + Json::parse(kNoAccountReply).dump()},
        {R"({"messageCode":"1003","Message":""})", "fail:" + kServerError},
        {R"({"messageCode":"1016","Message":"x"})", "fail:x"},
        {R"({"messageCode":"1004"})", "fail:" + kServerError},
        {R"({"messageCode":1004,"Message":"x"})", "fail:" + kServerError},
    });
}

// The first table covers code handling. The rest checks that each profile member is read only when
// its JSON type matches the field.
TEST(CustomerMappingTest, ProfileTakesEachMemberOnlyInItsOwnKind) {
    expectAnswers(Customer::mapProfileReply, {
        {R"({"messageCode":"1004","Message":""})", "ok:profile"},
        {R"({"messageCode":"1003","Message":""})", "fail:" + kServerError},
        {R"({"messageCode":"1003","Message":"Nope"})", "fail:Nope"},
        {R"({"messageCode":"1004"})", "fail:" + kServerError},
        {R"({"messageCode":1004,"Message":"Odd"})", "fail:Odd"},
    });

    // Wraps a customer object in an accepted reply and takes the Succeeded profile; std::get
    // throws if the mapping refused.
    const auto profileOf = [](Json customer) {
        Json reply = {{"messageCode", "1004"}, {"Message", ""}, {"Customer", std::move(customer)}};
        return std::get<Succeeded<Ref<UserProfileBO>>>(Customer::mapProfileReply(reply)).value;
    };
    Json all = Json::object();
    // Every text member of the profile, filled with "<key>-value" so a value landing in the wrong
    // field would show.
    const std::vector<std::string> texts = {
        "UserInfoId", "UserId", "MerchantId", "UserName", "FirstName", "LastName", "PostalAddress",
        "AlternateEmail", "City", "Pin", "State", "Country", "PhoneNo", "Street", "MobileNo", "BirthDate",
        "Gender", "Occupation", "Industry", "OtherArea", "CountryName", "StateName", "CityName", "AreaName",
        "OtherCity", "Password", "ConfirmPassword", "Countries", "States"};
    for (const auto& key : texts) all[key] = key + "-value";
    all["IsReceiveOffers"] = true;
    const auto full = profileOf(all);
    EXPECT_EQ(full->UserInfoId, "UserInfoId-value");
    EXPECT_EQ(full->AreaName, "AreaName-value");
    EXPECT_EQ(full->States, "States-value");
    EXPECT_EQ(full->ConfirmPassword, "ConfirmPassword-value");
    EXPECT_EQ(full->MobileNo, "MobileNo-value");
    EXPECT_TRUE(full->IsReceiveOffers);
    // Every text member lands in its own field: the archive form lists them all.
    const auto restored = UserProfileBO::fromArchive(full->archivedData());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->Occupation, "Occupation-value");

    // A number for a text member, an array, or null all leave the field empty rather than
    // converting.
    const auto odd = profileOf(Json::parse(
        R"({"UserInfoId":123,"UserId":"U1","IsReceiveOffers":"true","Countries":["SG"],"MobileNo":null})"));
    EXPECT_EQ(odd->UserInfoId, "");
    EXPECT_EQ(odd->UserId, "U1");
    // IsReceiveOffers takes a JSON boolean or a number: 1 is true, 0 is false. The text "true" and
    // null both leave it false.
    EXPECT_FALSE(odd->IsReceiveOffers);
    EXPECT_EQ(odd->Countries, "");
    EXPECT_EQ(odd->MobileNo, "");
    EXPECT_TRUE(profileOf(Json::parse(R"({"IsReceiveOffers":1})"))->IsReceiveOffers);
    EXPECT_FALSE(profileOf(Json::parse(R"({"IsReceiveOffers":0})"))->IsReceiveOffers);
    EXPECT_FALSE(profileOf(Json::parse(R"({"IsReceiveOffers":null})"))->IsReceiveOffers);
    // An accepted reply whose Customer is null still yields a profile, with every field empty.
    EXPECT_EQ(profileOf(nullptr)->UserId, "");
}

TEST(CustomerMappingTest, AddressListTakesOnlyListsOfObjects) {
    // Renders the list answer as its count, or the failure text, without going through describe.
    const auto count = [](const std::string& reply) {
        const auto answer = Customer::mapShippingAddressReply(Json::parse(reply));
        const auto* list = std::get_if<Succeeded<std::vector<Ref<ShipingAddressBO>>>>(&answer);
        return list ? "ok:" + std::to_string(list->value.size())
                    : "fail:" + std::get<Failed<std::string>>(answer).value;
    };
    // A missing, null, object-valued or empty ShippingAddresses list gives zero addresses. A list
    // holding any non-object gives zero as well, not just the objects. Code 1009 fails with its
    // empty message, while 1010 with an empty message gives the server error.
    const std::vector<MappingCase> cases = {
        {R"({"messageCode":"1004","Message":"","ShippingAddresses":[{},{}]})", "ok:2"},
        {R"({"messageCode":"1004","Message":""})", "ok:0"},
        {R"({"messageCode":"1004","Message":"","ShippingAddresses":null})", "ok:0"},
        {R"({"messageCode":"1004","Message":"","ShippingAddresses":[]})", "ok:0"},
        {R"({"messageCode":"1004","Message":"","ShippingAddresses":["x",{}]})", "ok:0"},
        {R"({"messageCode":"1004","Message":"","ShippingAddresses":{}})", "ok:0"},
        {R"({"messageCode":"1004","ShippingAddresses":[{}]})", "fail:" + kServerError},
        {R"({"messageCode":1004,"Message":"x"})", "fail:" + kServerError},
        {R"({"messageCode":"1009","Message":""})", "fail:"},
        {R"({"messageCode":"1010","Message":""})", "fail:" + kServerError},
        {R"({"messageCode":"x","Message":"Odd"})", "fail:Odd"},
    };
    for (const auto& c : cases) EXPECT_EQ(count(c.reply), c.answer) << c.reply;

    // Member names are matched exactly as the server spells them. CityName feeds cityName, and the
    // lower-case "cityName" key is ignored.
    const auto answer = Customer::mapShippingAddressReply(Json::parse(R"({"messageCode":"1004","Message":"",
        "ShippingAddresses":[
          {"shippingaddressid":17,"userId":5,"firstname":"Ann","CityName":"Pune","cityName":"ignored",
           "StateName":"MH","CountryName":"India","address2":"Flat 2","mobileno":"999"},
          {"shippingaddressid":"17"},
          {"shippingaddressid":17.9}]})"));
    const auto& addresses = std::get<Succeeded<std::vector<Ref<ShipingAddressBO>>>>(answer).value;
    ASSERT_EQ(addresses.size(), 3u);
    // The address id is taken only from a JSON number and rendered as an integer: 17 and 17.9 both
    // give "17", while the text "17" gives an empty id. A numeric userId, by contrast, is dropped.
    EXPECT_EQ(addresses[0]->shippingaddressid, "17");
    EXPECT_EQ(addresses[0]->userId, "");
    EXPECT_EQ(addresses[0]->firstname, "Ann");
    EXPECT_EQ(addresses[0]->cityName, "Pune");
    EXPECT_EQ(addresses[0]->stateName, "MH");
    EXPECT_EQ(addresses[0]->countryName, "India");
    EXPECT_EQ(addresses[0]->address2, "Flat 2");
    EXPECT_EQ(addresses[0]->mobileno, "999");
    EXPECT_EQ(addresses[1]->shippingaddressid, "");
    EXPECT_EQ(addresses[2]->shippingaddressid, "17");
}

// Saving an address needs text code 1004 and a Message that is exactly "Successful". Any other
// message fails with that message, and an empty one fails with the server error.
TEST(CustomerMappingTest, FormsAndAddressSavingHaveTheirOwnSuccessTests) {
    expectAnswers(Customer::mapSaveAddressReply, {
        {R"({"messageCode":"1004","Message":"Successful"})", "ok:Successful"},
        {R"({"messageCode":"1004","Message":"Saved"})", "fail:Saved"},
        {R"({"messageCode":"1004","Message":""})", "fail:" + kServerError},
        {R"({"messageCode":"1005","Message":"Successful"})", "fail:Successful"},
        {R"({"messageCode":"1004"})", "fail:" + kServerError},
    });
    const std::string thanks = "ok:Form submitted successfully! We will getback to you soon!!";
    // The contact form reports a fixed thank-you text on 1004, ignoring the server message, which
    // must still be present.
    expectAnswers(Customer::mapContactReply, {
        {R"({"messageCode":"1004","Message":""})", thanks},
        {R"({"messageCode":"1005","Message":"Success"})", "fail:Success"},
        {R"({"messageCode":"1005","Message":""})", "fail:" + kServerError},
        {R"({"messageCode":"1004"})", "fail:" + kServerError},
        {R"({"messageCode":1004,"Message":"x"})", "fail:" + kServerError},
    });
    const std::string feedback = "ok:We recieved your feedback. Thank you!!";
    // A review is accepted on text 1004 or on a case-sensitive "Success" message under any other
    // text code, and reports a fixed feedback text. A numeric code always gives the server error.
    expectAnswers(Customer::mapReviewReply, {
        {R"({"messageCode":"1004","Message":""})", feedback},
        {R"({"messageCode":"1005","Message":"Success"})", feedback},
        {R"({"messageCode":"1005","Message":"success"})", "fail:success"},
        {R"({"messageCode":"1005","Message":""})", "fail:" + kServerError},
        {R"({"messageCode":1004,"Message":"Success"})", "fail:" + kServerError},
    });
}

// ---- request documents ----

TEST(CustomerDocumentTest, RegistrationEscapesNamedValuesAndCannotBeBrokenByAQuote) {
    // Names pass through an entity escape and then a percent escape of "&". So "p&w" becomes
    // "p%26amp;w" and the apostrophe in "O'B" becomes "%26apos;". The email only has its "&"
    // percent-encoded. Members appear in the fixed order shown, and no birth date is among them.
    EXPECT_EQ(Customer::registrationDocument("M1", "F", "O'B", "e&x", "9", "p&w", "M", "u"),
              R"({"customer":{"merchantId":"M1","UserName":"u","Password":"p%26amp;w","FirstName":"F",)"
              R"("AlternateEmail":"e%26x","LastName":"O%26apos;B","MobileNo":"9","Gender":"M"}})");
    // A quote in the user name is JSON-escaped, so it stays inside the UserName string and
    // merchantId remains the argument "M1".
    EXPECT_EQ(Customer::registrationDocument("M1", "", "", "", "", "", "", R"(u","merchantId":"X)"),
              R"({"customer":{"merchantId":"M1","UserName":"u\",\"merchantId\":\"X","Password":"","FirstName":"",)"
              R"("AlternateEmail":"","LastName":"","MobileNo":"","Gender":""}})");
    // A lone 0xFF byte is not UTF-8, so no document is produced at all.
    EXPECT_FALSE(Customer::registrationDocument("M1", "\xff", "", "", "", "", "", "u"));
}

// The merchant id comes from the argument, never from the profile. IsReceiveOffers is sent as the
// text "false", and the expected string fixes the member order the server takes.
TEST(CustomerDocumentTest, ProfileDocumentListsTheMembersInTheServersOrder) {
    UserProfileBO profile;
    profile.MerchantId = "not sent";
    EXPECT_EQ(Customer::profileDocument("M1", profile),
              R"({"customer":{"merchantId":"M1","UserId":"","UserInfoId":"","UserName":"","FirstName":"",)"
              R"("LastName":"","MobileNo":"","Gender":"","PostalAddress":"","AlternateEmail":"","City":"",)"
              R"("CityName":"","Pin":"","State":"","StateName":"","Country":"","CountryName":"","PhoneNo":"",)"
              R"("Street":"","Occupation":"","AreaName":"","OtherArea":"","OtherCity":"","IsReceiveOffers":"false",)"
              R"("Industry":"","BirthDate":""}})");
}

// firstname and othercity are entity-escaped and address1's quote becomes "&quot;". The pin's
// quote is only JSON-escaped and the email is left as typed. The expected members show which
// struct field feeds each server name.
TEST(CustomerDocumentTest, AnAddressIsSentUnderTheServersMemberNames) {
    ShipingAddressBO address;
    address.firstname = "A&B";
    address.email = "e&f";
    address.address1 = "x\"y";
    address.pin = "1\"2";
    address.countrycode = "IN";
    address.countryId = "91";
    address.cityId = "7";
    address.phoneno = "555";
    address.mobileno = "999";
    address.othercity = "O'C";
    EXPECT_EQ(Customer::addressDocument(address),
              R"({"shippingaddress":{"shippingaddressid":"","firstname":"A&amp;B","lastname":"",)"
              R"("address1":"x&quot;y","address2":"","state":"","pin":"1\"2","countrycode":"91","citycode":"7",)"
              R"("phoneno":"","mobileno":"555","email":"e&f","othercity":"O&apos;C","addressType":""}})");
}

// Patient name and email are decoded from entity and percent form: "A&amp;B" plus "%3EC" gives
// "A&B >C". The address is entity-escaped instead. The state comes from the argument and the
// country from countryName, while the upload reference is passed through untouched.
TEST(CustomerDocumentTest, APrescriptionLeadIsValidJsonWithThePatientInTheLead) {
    ShipingAddressBO address;
    address.firstname = "A&amp;B";
    address.lastname = "%3EC";
    address.email = "p%26q@x";
    address.address1 = "1 Main & Co";
    address.address2 = "Blk<2>";
    address.mobileno = "999";
    address.countryName = "India";
    address.state = "not sent";
    const auto document = Customer::prescriptionDocument("77", "https://files.example/p?a=1&b=2", address, "K<A",
                                                         "IN");
    ASSERT_TRUE(document);
    EXPECT_EQ(*document,
              R"({"LeadInfo":{"callforactionid":"77","Prescription":"Lead","Patient_Name":"A&B >C",)"
              R"("Email_Address":"p&q@x","Mobile_Number":"999","Country":"India","Area":"",)"
              R"("Address":"1 Main &amp; Co,Blk&lt;2&gt;\nK&lt;A,IN,\nMobile:999",)"
              R"("uploadfiles":"https://files.example/p?a=1&b=2"}})");
    // Whatever the escaping, the lead must still parse as a JSON object.
    EXPECT_TRUE(platform::parseJsonObject(*document));

    ShipingAddressBO empty;
    // With every field empty, the name is first and last joined by one blank, giving " ". The
    // address keeps its separators: address1,address2, a line break, state,country, a line break,
    // then "Mobile:".
    const auto blank = Json::parse(*Customer::prescriptionDocument("", "", empty, "", ""));
    EXPECT_EQ(blank["LeadInfo"]["Patient_Name"], " ");
    EXPECT_EQ(blank["LeadInfo"]["Address"], ",\n,,\nMobile:");
}

// ---- requests and their effects ----

class CustomerTest : public ::testing::Test {
protected:
    // Makes the recording transport the default for every operation and seeds the stored session.
    // The login date is reset to a default Date, so a later stamp shows as strictly greater.
    void SetUp() override {
        platform::HttpTransport::setDefault(transport_);
        VantorellUserDefaults::setAccessToken("access-tok");
        VantorellUserDefaults::setOTPToken("otp-tok");
        VantorellUserDefaults::setUserId("U1");
        VantorellUserDefaults::setLoginDate({});
    }
    void TearDown() override {
        // Waits for in-flight requests to finish before removing the default, so none of them runs
        // against a missing transport.
        transport_->waitIdle();
        platform::HttpTransport::setDefault(nullptr);
    }

    // Failure defaults to std::string, the failure type of most operations; logout and password
    // change name theirs explicitly.
    template <class Success, class Failure = std::string>
    struct Probes {
        testing::CallbackProbe<Success> success;
        testing::CallbackProbe<Failure> failure;
        /// "ok:<value>" or "fail:<value>" once exactly one callback has come.
        std::string outcome() {
            // Polls for up to ten seconds for the first callback. It then waits for the transport
            // to go idle, so a second callback would also have arrived before the count is checked
            // for exactly one.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (success.calls() + failure.calls() == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            platform::HttpTransport::defaultTransport()->waitIdle();
            EXPECT_EQ(success.calls() + failure.calls(), 1);
            if (success.calls()) return "ok:" + textOf(*success.last());
            if (failure.calls()) return "fail:" + textOf(*failure.last());
            return "no callback";
        }
    };

    // Scripts the body of the reply the transport plays back to the next requests.
    void reply(const std::string& body) { transport_->respondWith(RecordingTransport::reply(body)); }

    /// The request's URL without its signature query, from the path on.
    static std::string pathOf(const TransportRequest& request) {
        // Assumes every URL starts with the test host, as the environment's bases do. The path is
        // cut at the signature query, which the request tests check separately.
        auto url = request.url.substr(std::string("http://127.0.0.1:8080").size());
        return url.substr(0, url.find("?oauth_consumer_key="));
    }
    // Returns the first header with exactly this name; nullopt means the request carried no such
    // header.
    static std::optional<std::string> header(const TransportRequest& request, const std::string& name) {
        for (const auto& h : request.headers) {
            if (h.name == name) return h.value;
        }
        return std::nullopt;
    }

    // The base URLs and merchant id the operations read; "M1" is the merchant id expected in every
    // path and document.
    testing::ServiceEnvironment environment_{{
        {"DEVELOPER_API", kDeveloperApi},
        {"FRONT_API", "http://127.0.0.1:8080/front/"},
        {"MERCHANT_ID", "M1"},
    }};
    // A shared configuration store inside the environment's directory; the lead test inserts
    // configuration rows into it.
    testing::SharedStoreIn sharedStore_{environment_.directory()};
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
    Customer customer_;
};

struct RequestCase {
    std::string name;
    std::function<void(Customer&)> call;
    std::string method;
    std::string path;
    // nullopt stands for a request without a body, as every GET here is.
    std::optional<std::string> body;
    std::vector<std::pair<std::string, std::optional<std::string>>> headers;  // absent value: no such header
};

// Each operation is checked for method, path, signature query, body and chosen headers. Login
// encodes "&" as "%26" but leaves "=" alone. OTP verification also encodes the blank and the
// semicolon. Forgot password leaves "+" as typed. Password change uses the stored user id U1 in
// both path and body, never its first argument.
TEST_F(CustomerTest, EachOperationSendsItsRequest) {
    const auto ignore = [](auto) {};
    const auto none = std::optional<std::string>();
    UserProfileBO profile;
    profile.FirstName = "A&B";
    profile.Street = "O'Neil";
    profile.PhoneNo = "+65 1";
    profile.UserName = "a\"b";
    const std::vector<RequestCase> cases = {
        {"login", [&](Customer& c) { c.loginWithEmailId("a&b", "p&w=1", ignore, ignore); }, "POST",
         "/DeveloperAPI/Customer/M1/Login", "MerchantId=M1&username=a%26b&password=p%26w=1",
         {{"AccessToken", none}, {"OTPToken", none}, {"Content-Type", "application/x-www-form-urlencoded"}}},
        {"validate token", [&](Customer& c) { c.validateToken(ignore, ignore); }, "GET",
         "/DeveloperAPI/Customer/M1/access-tok/ValidateToken", none, {{"AccessToken", "access-tok"}}},
        {"logout", [&](Customer& c) { c.callLogout(ignore, ignore); }, "POST", "/DeveloperAPI/Customer/M1/Logout",
         "InputFormat=application/json&MerchantId=M1&InputData=", {{"AccessToken", "access-tok"}}},
        {"registration",
         [&](Customer& c) { c.registerUserWithEmail("F", "O'B", "e&x", "9", "p&w", "1/1/2000", "M", "u", ignore, ignore); },
         "POST", "/DeveloperAPI/Customer/M1/Create",
         "InputFormat=application/xml&MerchantId=M1&InputData="
         R"({"customer":{"merchantId":"M1","UserName":"u","Password":"p%26amp;w","FirstName":"F",)"
         R"("AlternateEmail":"e%26x","LastName":"O%26apos;B","MobileNo":"9","Gender":"M"}})",
         {{"AccessToken", none}, {"OTPToken", none}}},
        {"OTP verification", [&](Customer& c) { c.verifyOTP("u&v", "a b;c&d=e", "12&3", "other", ignore, ignore); },
         "POST", "/DeveloperAPI/Customer/M1/ResetPasswordWithOTP",
         "MerchantId=M1&username=u%26v&password=a%20b%3Bc%26d=e&OTP=12%263",
         {{"OTPToken", "otp-tok"}, {"AccessToken", none}}},
        {"search", [&](Customer& c) { c.searchCustomer("9&\"x", ignore, ignore); }, "POST",
         "/DeveloperAPI/Customer/M1/Search",
         R"(InputFormat=application/xml&MerchantId=M1&InputData={"customerSearch":{"merchantId":"M1","UserName":"9%26\"x"}})",
         {{"APIVersion", "3"}, {"AccessToken", none}, {"OTPToken", none}}},
        {"change password", [&](Customer& c) { c.changePassword("ignored", "a&b", ignore, ignore); }, "POST",
         "/DeveloperAPI/Customer/M1/U1/ChangePassword", "userid=U1&password=a%26b",
         {{"AccessToken", "access-tok"}, {"APIVersion", none}}},
        {"forgot password", [&](Customer& c) { c.forgotPasswordWithEmail("a+b&c@x", ignore, ignore); }, "POST",
         "/DeveloperAPI/Customer/M1/ResetPassword", "InputFormat=application/json&MerchantId=M1&username=a+b%26c@x",
         {{"OTPToken", "otp-tok"}, {"APIVersion", none}}},
        {"reset password", [&](Customer& c) { c.resetPasswordService(ignore, ignore); }, "GET",
         "/DeveloperAPI/Customer/ResetPassword/M1/U1", none, {{"OTPToken", "otp-tok"}, {"APIVersion", "4"}}},
        {"read profile", [&](Customer& c) { c.getUserProfile(ignore, ignore); }, "GET", "/DeveloperAPI/Customer/M1/U1",
         none, {{"AccessToken", "access-tok"}}},
        {"edit profile", [&](Customer& c) { c.editUserProfileWithObject(profile, ignore, ignore); }, "POST",
         "/DeveloperAPI/Customer/M1/Update",
         "InputFormat=application/json&MerchantId=M1&InputData=" +
             BaseBL::encodedFormValue(BaseBL::encodeSpecialCharactersManually(*Customer::profileDocument("M1", profile))),
         {{"AccessToken", "access-tok"}}},
    };
    // Each case waits for its request before reading it. value() throws if an operation sent
    // nothing, failing the test at that case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(customer_);
        transport_->waitIdle();
        const auto sent = transport_->lastRequest().value();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(pathOf(sent), c.path);
        EXPECT_NE(sent.url.find("?oauth_consumer_key="), std::string::npos);
        EXPECT_EQ(sent.body, c.body);
        for (const auto& [name, value] : c.headers) EXPECT_EQ(header(sent, name), value) << name;
    }
}

// The deletion id is percent-encoded as one path segment: "1 2" becomes "1%202" and "../x" becomes
// "..%2Fx". The contact form turns "+" into "%2B" and quotes into "%26quot;". The review sends its
// rating, even -2, as text, and leaves the email's quote only JSON-escaped.
TEST_F(CustomerTest, EachAddressFormAndLeadOperationSendsItsRequest) {
    const auto ignore = [](auto) {};
    const auto none = std::optional<std::string>();
    ShipingAddressBO address;
    address.firstname = "A&B";
    address.mobileno = "999";
    const auto form = [](const std::string& inputData) {
        return "InputFormat=application/xml&MerchantId=M1&InputData=" + inputData;
    };
    const std::vector<RequestCase> cases = {
        {"address list", [&](Customer& c) { c.getAllShippingAddress(ignore, ignore); }, "GET",
         "/DeveloperAPI/Customer/GetShippingAddress/M1/U1", none, {{"AccessToken", "access-tok"}}},
        {"address deletion", [&](Customer& c) { c.deleteAddressWithAddressId("1 2", ignore, ignore); }, "GET",
         "/DeveloperAPI/Customer/DeleteShippingAddress/M1/U1/1%202", none, {{"AccessToken", "access-tok"}}},
        {"address deletion with a slash", [&](Customer& c) { c.deleteAddressWithAddressId("../x", ignore, ignore); },
         "GET", "/DeveloperAPI/Customer/DeleteShippingAddress/M1/U1/..%2Fx", none, {}},
        {"address saving", [&](Customer& c) { c.saveAddress(address, ignore, ignore); }, "POST",
         "/DeveloperAPI/Customer/AddShippingAddress/M1",
         form(BaseBL::formValue(*Customer::addressDocument(address))), {{"AccessToken", "access-tok"}}},
        {"contact form", [&](Customer& c) { c.contactUs("A&B", "e&f", "+1 2", "Hi \"there\"", ignore, ignore); },
         "POST", "/DeveloperAPI/Customer/SubmitEmailForm/M1",
         form(R"({"EmailForminfo":{"Name":"A%26amp;B","Email":"e%26f","PhoneNo":"%2B1 2","Message":"Hi %26quot;there%26quot;"}})"),
         {{"AccessToken", "access-tok"}}},
        {"review", [&](Customer& c) { c.submitReviewWithComment("e\"f", -2, "Good & cheap", "9&1", ignore, ignore); },
         "POST", "/DeveloperAPI/Customer/GenerateLead/M1/U1",
         form(R"({"LeadInfo":{"Rating":"-2","Email":"e\"f","Comment":"Good %26amp; cheap","CallforActionId":"9%261"}})"),
         {{"AccessToken", "access-tok"}}},
        {"prescription lead", [&](Customer& c) { c.callPrescriptionCreateLead("u?a&b", address, "KA", "5", ignore, ignore); },
         "POST", "/DeveloperAPI/Customer/GenerateLead/M1/U1",
         form(BaseBL::formValue(*Customer::prescriptionDocument("5", "u?a&b", address, "KA", "IN"))),
         {{"AccessToken", "access-tok"}}},
    };
    // The prescription document is expected with "IN", so the country code must be stored before
    // the lead is sent.
    VantorellUserDefaults::setCountryCode("IN");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(customer_);
        transport_->waitIdle();
        const auto sent = transport_->lastRequest().value();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(pathOf(sent), c.path);
        EXPECT_EQ(sent.body, c.body);
        for (const auto& [name, value] : c.headers) EXPECT_EQ(header(sent, name), value) << name;
    }
}

// A non-empty ps_upload_action_id configuration value replaces the action id argument, while an
// empty one leaves the argument in place. The store is read at send time, so inserting a row
// changes the very next request.
TEST_F(CustomerTest, TheLeadTakesTheMerchantsActionIdBeforeTheArgument) {
    const auto actionIdSent = [this] {
        Probes<std::string> probes;
        customer_.callPrescriptionCreateLead("u", ShipingAddressBO(), "", "from-argument", probes.success.callback(),
                                             probes.failure.callback());
        probes.outcome();
        const auto body = transport_->lastRequest().value().body.value();
        // "InputData=" is ten characters; the rest of the body is parsed directly, which works
        // because these values need no percent-decoding.
        const auto document = Json::parse(body.substr(body.find("InputData=") + 10));
        return document["LeadInfo"]["callforactionid"].get<std::string>();
    };
    EXPECT_EQ(actionIdSent(), "from-argument");
    const auto row = [](std::string name, std::string value) {
        auto configure = std::make_shared<ConfigureBO>();
        configure->propertyname = std::move(name);
        configure->propertyvalue = std::move(value);
        return configure;
    };
    sharedStore_.store().insertAllConfigurationsWithArray({row("ps_upload_action_id", "")});
    EXPECT_EQ(actionIdSent(), "from-argument");
    sharedStore_.store().insertAllConfigurationsWithArray({row("ps_upload_action_id", "77")});
    EXPECT_EQ(actionIdSent(), "77");
}

// The entity-escaped profile document is percent-encoded whole: quotes become "%22", the entity's
// "&" and ";" become "%26" and "%3B", blanks become "%20" and the backslash "%5C", while "+"
// stays. With no raw "&" left, the document cannot split into extra form fields.
TEST_F(CustomerTest, TheProfileDocumentIsPercentEncodedAsAWhole) {
    UserProfileBO profile;
    profile.FirstName = "A&B";
    profile.Street = "O'Neil";
    profile.PhoneNo = "+65 1";
    profile.UserName = "a\"b";
    const auto inputData = BaseBL::encodeSpecialCharactersManually(*Customer::profileDocument("M1", profile));
    EXPECT_NE(inputData.find("%22FirstName%22:%22A%26amp%3BB%22"), std::string::npos) << inputData;
    EXPECT_NE(inputData.find("O%26apos%3BNeil"), std::string::npos);
    EXPECT_NE(inputData.find("%22PhoneNo%22:%22+65%201%22"), std::string::npos);
    EXPECT_NE(inputData.find("%22UserName%22:%22a%5C%22b%22"), std::string::npos);
    EXPECT_EQ(inputData.find('&'), std::string::npos);
}

TEST_F(CustomerTest, ValidateTokenSendsTheTokenAsOnePathSegmentAndKeepsItOutOfTheLog) {
    // Tokens in standard base64 hold "/" and "+".
    const std::string token = "tok/Zq+9?c";
    VantorellUserDefaults::setAccessToken(token);
    std::mutex logMutex;
    std::string logged;
    // Debug level makes the request line appear in the log. The previous level is restored after
    // the call, before anything is asserted.
    const auto previousLevel = platform::Log::level();
    platform::Log::setLevel(platform::LogLevel::Debug);
    platform::Log::setSink([&](platform::LogLevel, const std::string& line) {
        std::lock_guard lock(logMutex);
        logged += line + "\n";
    });
    Probes<std::string> probes;
    customer_.validateToken(probes.success.callback(), probes.failure.callback());
    probes.outcome();
    // The sink is cleared before the captured text is read, so no later log line can interfere
    // with the assertions.
    platform::Log::setSink({});
    platform::Log::setLevel(previousLevel);

    EXPECT_EQ(pathOf(transport_->lastRequest().value()), "/DeveloperAPI/Customer/M1/tok%2FZq+9%3Fc/ValidateToken");
    std::lock_guard lock(logMutex);
    EXPECT_NE(logged.find("ValidateToken"), std::string::npos);
    EXPECT_EQ(logged.find("Zq+9"), std::string::npos) << logged;
}

// With the stored user id or access token empty, ".", or "..", each operation answers with the
// server error and sends nothing. Exactly one log line names the operation and what was missing.
TEST_F(CustomerTest, OperationsOnTheStoredUserFailWithoutSendingWhenItIsMissing) {
    const std::vector<std::pair<std::string, std::function<std::string(Customer&)>>> operations = {
        {"validateToken", [](Customer& c) {
             Probes<std::string> probes;
             c.validateToken(probes.success.callback(), probes.failure.callback());
             return probes.outcome();
         }},
        {"changePassword", [](Customer& c) {
             Probes<MessageOrReply> probes;
             c.changePassword("u", "p", probes.success.callback(), probes.failure.callback());
             return probes.outcome();
         }},
        {"resetPasswordService", [](Customer& c) {
             Probes<std::string> probes;
             c.resetPasswordService(probes.success.callback(), probes.failure.callback());
             return probes.outcome();
         }},
        {"getUserProfile", [](Customer& c) {
             Probes<Ref<UserProfileBO>> probes;
             c.getUserProfile(probes.success.callback(), probes.failure.callback());
             return probes.outcome();
         }},
        {"getAllShippingAddress", [](Customer& c) {
             Probes<std::vector<Ref<ShipingAddressBO>>> probes;
             c.getAllShippingAddress(probes.success.callback(), probes.failure.callback());
             return probes.outcome();
         }},
        {"deleteAddressWithAddressId", [](Customer& c) {
             Probes<std::string> probes;
             c.deleteAddressWithAddressId("12", probes.success.callback(), probes.failure.callback());
             return probes.outcome();
         }},
        {"submitReviewWithComment", [](Customer& c) {
             Probes<std::string> probes;
             c.submitReviewWithComment("e", 5, "c", "1", probes.success.callback(), probes.failure.callback());
             return probes.outcome();
         }},
        {"callPrescriptionCreateLead", [](Customer& c) {
             Probes<std::string> probes;
             c.callPrescriptionCreateLead("u", ShipingAddressBO(), "", "1", probes.success.callback(),
                                          probes.failure.callback());
             return probes.outcome();
         }},
    };
    // ".." would address the parent resource, whatever its encoding.
    testing::LogCapture log;
    // Each stored value is written as both the access token and the user id, so every operation
    // meets the same unusable value.
    for (const std::string stored : {"", ".", ".."}) {
        VantorellUserDefaults::setAccessToken(stored);
        VantorellUserDefaults::setUserId(stored);
        for (const auto& [name, operation] : operations) {
            log.clear();
            EXPECT_EQ(operation(customer_), "fail:" + kServerError) << name << " with '" << stored << "'";
            // The host hears only the server error: the log says which operation lacked what.
            const std::string missing = name == "validateToken" ? "no usable access token is stored" : "user id";
            ASSERT_EQ(log.lines().size(), 1u) << name;
            EXPECT_EQ(log.lines()[0].rfind(name + " fails without sending: ", 0), 0u) << log.lines()[0];
            EXPECT_NE(log.lines()[0].find(missing), std::string::npos) << log.lines()[0];
        }
    }
    log.clear();
    VantorellUserDefaults::setUserId("U1");
    Probes<std::string> parent;
    // Even with a usable user id, an address id of ".." is refused before sending, since it would
    // address the parent resource.
    customer_.deleteAddressWithAddressId("..", parent.success.callback(), parent.failure.callback());
    EXPECT_EQ(parent.outcome(), "fail:" + kServerError);
    // The user id is there: what is wrong is the argument.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"deleteAddressWithAddressId fails without sending: the address "
                                                    "id is \".\" or \"..\""});
    // Across every refusal above, the transport never received a request.
    EXPECT_TRUE(transport_->requests().empty());
}

TEST_F(CustomerTest, TextThatIsNotUtf8FailsWithoutSending) {
    Probes<std::string> registration;
    // "\xc3" opens a two-byte UTF-8 sequence that never completes, so the text is invalid.
    customer_.registerUserWithEmail("\xc3", "", "", "", "", "", "", "u", registration.success.callback(),
                                    registration.failure.callback());
    EXPECT_EQ(registration.outcome(), "fail:" + kServerError);
    Probes<std::string> search;
    customer_.searchCustomer("\xff", search.success.callback(), search.failure.callback());
    EXPECT_EQ(search.outcome(), "fail:" + kServerError);
    UserProfileBO profile;
    profile.Street = "\xfe";
    Probes<std::string> edit;
    customer_.editUserProfileWithObject(profile, edit.success.callback(), edit.failure.callback());
    EXPECT_EQ(edit.outcome(), "fail:" + kServerError);
    // None of the three invalid texts led to a request.
    EXPECT_TRUE(transport_->requests().empty());
}

TEST_F(CustomerTest, AnAcceptedLoginWritesTheSessionBeforeReportingSuccess) {
    // A fully accepted login: text code, access token and user id all present.
    reply(R"({"messageCode":"1004","Message":"","Token":{"AccessToken":"T1","UserId":"U2"}})");
    Probes<MessageOrReply> probes;
    customer_.loginWithEmailId("a&b", "p&w", probes.success.callback(), probes.failure.callback());
    EXPECT_EQ(probes.outcome(), "ok:success");
    // The session is written before the success callback, so it is already visible when outcome
    // returns.
    EXPECT_EQ(VantorellUserDefaults::getAccessToken(), "T1");
    EXPECT_EQ(VantorellUserDefaults::getUserId(), "U2");
    EXPECT_EQ(VantorellUserDefaults::getUserName(), "a&b");
    // The user name is kept as typed, while the password is kept in its percent-encoded form,
    // "p&w" becoming "p%26w".
    EXPECT_EQ(VantorellUserDefaults::getUserPassword(), "p%26w");
    EXPECT_EQ(platform::Settings::shared().object("isAlreadyLogin"), platform::PropertyValue(true));
    EXPECT_GT(VantorellUserDefaults::getLoginDate(), VantorellUserDefaults::Date{});
}

// For every refusal, and for the no-account reply that succeeds as a dictionary, token, user id,
// user name and login status all stay as they were. Only the login date is stamped.
TEST_F(CustomerTest, ARefusedLoginLeavesTheSessionAndOnlyStampsTheDate) {
    VantorellUserDefaults::setUserName("previous");
    VantorellUserDefaults::setLoginStatus(false);
    const std::vector<MappingCase> cases = {
        {R"({"messageCode":"1003","Message":"Wrong"})", "fail:Wrong"},
        {R"({"messageCode":"1004","Message":"","Token":{"UserId":"U9"}})", "fail:" + kServerError},
        {R"({"messageCode":"1004","Message":"","Token":{"AccessToken":"T9"}})", "fail:" + kServerError},
        {R"({"messageCode":"1004","Message":"Who?","Token":{"AccessToken":"T9","UserId":9}})", "fail:" + kServerError},
        {R"({"messageCode":"1004","Token":"x"})", "fail:" + kServerError},
        {R"({"messageCode":1004,"Token":{"AccessToken":"T9"}})", "fail:" + kServerError},
        {kNoAccountReply, "ok:dict" + Json::parse(kNoAccountReply).dump()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Cleared on each pass so that every reply must stamp the date on its own.
        VantorellUserDefaults::setLoginDate({});
        reply(c.reply);
        Probes<MessageOrReply> probes;
        customer_.loginWithEmailId("new", "pw", probes.success.callback(), probes.failure.callback());
        EXPECT_EQ(probes.outcome(), c.answer);
        EXPECT_EQ(VantorellUserDefaults::getAccessToken(), "access-tok");
        EXPECT_EQ(VantorellUserDefaults::getUserId(), "U1");
        EXPECT_EQ(VantorellUserDefaults::getUserName(), "previous");
        EXPECT_FALSE(VantorellUserDefaults::getLoginStatus());
        EXPECT_GT(VantorellUserDefaults::getLoginDate(), VantorellUserDefaults::Date{});
    }
}

TEST_F(CustomerTest, ALoginWhoseValuesCannotAllBeStoredFailsAndKeepsThePreviousSession) {
    VantorellUserDefaults::setUserName("previous");
    VantorellUserDefaults::setUserPassword("previous-pw");
    VantorellUserDefaults::setLoginStatus(false);
    const auto acceptedWith = [](const std::string& accessToken, const std::string& userId) {
        Json token = Json::object();
        token["AccessToken"] = accessToken;
        token["UserId"] = userId;
        Json reply = Json::object();
        reply["messageCode"] = "1004";
        reply["Token"] = std::move(token);
        return reply.dump();
    };
    struct Case {
        std::string why;
        std::string reply;
        std::string username;
    };
    // A token of exactly kMaxSettingBytesFromReply bytes is already refused, so a value taken from
    // a reply must be shorter than that constant. Embedded NULs in token or user id are refused
    // too, and the stored password is left untouched in every case.
    const std::vector<Case> cases = {
        {"token holds a NUL", acceptedWith(std::string("T\0", 2), "U2"), "new"},
        {"user id holds a NUL", acceptedWith("T2", std::string("U\0", 2)), "new"},
        {"token larger than a setting may take from a reply",
         acceptedWith(std::string(VantorellUserDefaults::kMaxSettingBytesFromReply, 't'), "U2"), "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        reply(c.reply);
        Probes<MessageOrReply> probes;
        customer_.loginWithEmailId(c.username, "pw", probes.success.callback(), probes.failure.callback());
        EXPECT_EQ(probes.outcome(), "fail:" + kServerError);
        EXPECT_EQ(VantorellUserDefaults::getAccessToken(), "access-tok");
        EXPECT_EQ(VantorellUserDefaults::getUserId(), "U1");
        EXPECT_EQ(VantorellUserDefaults::getUserName(), "previous");
        EXPECT_EQ(VantorellUserDefaults::getUserPassword(), "previous-pw");
        EXPECT_FALSE(VantorellUserDefaults::getLoginStatus());
    }
}

// A session that every later request would carry broken (a token with a line break goes into a
// header, a blank one is left out of it) or address wrongly (a blank user id goes into the path)
// is refused like a reply without a token: the host hears the server error, the log says what is
// wrong without the value.
TEST_F(CustomerTest, ALoginWithoutAUsableSessionFailsSaysWhyAndKeepsThePreviousSession) {
    VantorellUserDefaults::setUserName("previous");
    VantorellUserDefaults::setUserPassword("previous-pw");
    VantorellUserDefaults::setLoginStatus(false);
    const auto acceptedWith = [](const std::string& accessToken, const std::string& userId) {
        Json reply = {{"messageCode", "1004"}, {"Message", "Success"}};
        reply["Token"] = {{"AccessToken", accessToken}, {"UserId", userId}};
        return reply.dump();
    };
    struct Case {
        std::string reply;
        std::string why;
    };
    const std::vector<Case> cases = {
        // The reply's own "Success" would tell the host that the login worked.
        {R"({"messageCode":"1004","Message":"Success"})", "the reply has no access token"},
        {R"({"messageCode":"1004","Message":"Success","Token":{"UserId":"U2"}})", "the reply has no access token"},
        {R"({"messageCode":"1004","Message":"Success","Token":{"AccessToken":"T2"}})", "the reply has no user id"},
        {R"({"messageCode":"1004","Message":"Success","Token":{"AccessToken":"T2","UserId":null}})",
         "the reply has no user id"},
        {R"({"messageCode":"1004","Message":"Success","Token":{"AccessToken":"T2","UserId":42}})",
         "its user id is not text"},
        {acceptedWith("tok\r\nX-Secret: 1", "U2"), "its access token holds a control character"},
        {acceptedWith("tok\nX-Secret", "U2"), "its access token holds a control character"},
        {acceptedWith("tok\rX-Secret", "U2"), "its access token holds a control character"},
        {acceptedWith("tok\tX-Secret", "U2"), "its access token holds a control character"},
        {acceptedWith("tok\x1FX-Secret", "U2"), "its access token holds a control character"},
        {acceptedWith("tok\x7FX-Secret", "U2"), "its access token holds a control character"},
        {acceptedWith("", "U2"), "its access token is empty"},
        {acceptedWith("   ", "U2"), "its access token is only blanks"},
        {acceptedWith("T2", ""), "its user id is empty"},
        {acceptedWith("T2", "."), "its user id is \".\" or \"..\""},
        {acceptedWith("T2", ".."), "its user id is \".\" or \"..\""},
        {acceptedWith("T2", "   "), "its user id is only blanks"},
        {acceptedWith("T2", " \t "), "its user id is only blanks"},
        // White space beyond ASCII: no-break, next line, ideographic, line separator, hair space.
        {acceptedWith("T2", "\u00A0"), "its user id is only blanks"},
        {acceptedWith("T2", "\u0085\u3000"), "its user id is only blanks"},
        {acceptedWith("T2", " \u2028\u200A\u202F "), "its user id is only blanks"},
    };
    // Each refusal logs exactly one line, "The login was not kept: " followed by the reason, and
    // never the offending value.
    testing::LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        log.clear();
        reply(c.reply);
        Probes<MessageOrReply> probes;
        customer_.loginWithEmailId("new", "pw", probes.success.callback(), probes.failure.callback());
        EXPECT_EQ(probes.outcome(), "fail:" + kServerError);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"The login was not kept: " + c.why});
        EXPECT_EQ(VantorellUserDefaults::getAccessToken(), "access-tok");
        EXPECT_EQ(VantorellUserDefaults::getUserId(), "U1");
        EXPECT_EQ(VantorellUserDefaults::getUserName(), "previous");
        EXPECT_EQ(VantorellUserDefaults::getUserPassword(), "previous-pw");
        EXPECT_FALSE(VantorellUserDefaults::getLoginStatus());
    }
    // Blanks around a user id, or inside a token, are the server's to give; so are dots and
    // characters that only look blank (a zero-width space is no White_Space).
    for (const auto& [accessToken, userId] : std::vector<std::pair<std::string, std::string>>{
             {"T 2", " U2 "}, {" T2", "..."}, {"T2 ", "\u00A0U2"}, {"T2", "\u200B"}}) {
        // These accepted values are stored exactly as sent, blanks and dots included.
        SCOPED_TRACE(userId);
        reply(acceptedWith(accessToken, userId));
        Probes<MessageOrReply> accepted;
        customer_.loginWithEmailId("new", "pw", accepted.success.callback(), accepted.failure.callback());
        EXPECT_EQ(accepted.outcome(), "ok:success");
        EXPECT_EQ(VantorellUserDefaults::getAccessToken(), accessToken);
        EXPECT_EQ(VantorellUserDefaults::getUserId(), userId);
    }
}

// A data directory that cannot be written costs the session its place on disk, not the login:
// it is kept in memory, and the log tells why the file was not saved, once for the whole login.
TEST_F(CustomerTest, ALoginIntoADataDirectoryThatCannotBeWrittenKeepsItsSessionInMemory) {
    // A plain file placed where the data directory belongs, so the settings file inside it cannot
    // be written.
    const auto data = environment_.directory() / "data";
    std::ofstream(data) << "a file where the directory should be";
    // Points the shared settings at a file under the blocked path, so every later save fails.
    vantorell::testing::SettingsTestSeam::reload(platform::Settings::shared(), data / platform::Settings::kFileName);
    testing::LogCapture log;
    reply(R"({"messageCode":"1004","Message":"","Token":{"AccessToken":"T1","UserId":"U2"}})");
    Probes<MessageOrReply> probes;
    customer_.loginWithEmailId("ann", "pw", probes.success.callback(), probes.failure.callback());
    EXPECT_EQ(probes.outcome(), "ok:success");
    EXPECT_EQ(VantorellUserDefaults::getAccessToken(), "T1");
    EXPECT_EQ(VantorellUserDefaults::getUserId(), "U2");
    EXPECT_TRUE(VantorellUserDefaults::getLoginStatus());
    // The date stamp and the session writes fail for the same reason but are logged once, and the
    // login still succeeds with the session held in memory.
    ASSERT_EQ(log.lines().size(), 1u) << "the date and the session failed for one reason";
    EXPECT_EQ(log.lines()[0].rfind("Could not save the settings file " + (data / "Settings.plist").string() + ": ", 0), 0u)
        << log.lines()[0];
}

// The names are data: the server's form decoder reads back exactly what the customer typed.
TEST_F(CustomerTest, RegistrationNamesReadBackExactlyThroughAFormDecoder) {
    // "+" and "%" in names would otherwise decode as a blank and an escape, so they must arrive
    // percent-encoded for the form decoder to read back what was typed.
    customer_.registerUserWithEmail("Anne+Marie 100%", "O+B 5%", "e", "9", "pw", "", "F", "u", [](auto) {},
                                    [](auto) {});
    transport_->waitIdle();
    const auto request = transport_->lastRequest();
    ASSERT_TRUE(request && request->body);
    // formFields decodes the form body; at() throws if InputData or customer is missing.
    const auto customer = Json::parse(testing::formFields(*request->body).at("InputData")).at("customer");
    EXPECT_EQ(customer.at("FirstName"), "Anne+Marie 100%");
    EXPECT_EQ(customer.at("LastName"), "O+B 5%");
}

TEST_F(CustomerTest, OnlyUsableRepliesStampTheLoginDate) {
    // The transport fails without a reply, so the server error is reported and the login date
    // stays at its default.
    transport_->respondWith(RecordingTransport::failure());
    Probes<std::string, MessageOrReply> lost;
    customer_.callLogout(lost.success.callback(), lost.failure.callback());
    EXPECT_EQ(lost.outcome(), "fail:" + kServerError);
    EXPECT_EQ(VantorellUserDefaults::getLoginDate(), VantorellUserDefaults::Date{});

    // A refused logout still counts as a usable reply and stamps the date.
    reply(R"({"messageCode":"1005","Message":"No"})");
    Probes<std::string, MessageOrReply> refused;
    customer_.callLogout(refused.success.callback(), refused.failure.callback());
    EXPECT_EQ(refused.outcome(), "fail:No");
    EXPECT_GT(VantorellUserDefaults::getLoginDate(), VantorellUserDefaults::Date{});

    // Reading the profile is not one of the stamping replies.
    VantorellUserDefaults::setLoginDate({});
    reply(R"({"messageCode":"1005","Message":"No"})");
    Probes<Ref<UserProfileBO>> profile;
    customer_.getUserProfile(profile.success.callback(), profile.failure.callback());
    EXPECT_EQ(profile.outcome(), "fail:No");
    EXPECT_EQ(VantorellUserDefaults::getLoginDate(), VantorellUserDefaults::Date{});
}

// Every operation meets the same refusal. Only the operations in the stamping list update the
// login date; those in the quiet list leave it at its default.
TEST_F(CustomerTest, OnlyTheAccountChangingRepliesStampTheLoginDate) {
    const auto ignore = [](auto) {};
    const std::vector<std::pair<std::string, std::function<void(Customer&)>>> stamping = {
        {"address saving", [&](Customer& c) { c.saveAddress(ShipingAddressBO(), ignore, ignore); }},
        {"review", [&](Customer& c) { c.submitReviewWithComment("e", 1, "c", "9", ignore, ignore); }},
        {"change password", [&](Customer& c) { c.changePassword("u", "p", ignore, ignore); }},
        {"registration", [&](Customer& c) { c.registerUserWithEmail("", "", "", "", "", "", "", "", ignore, ignore); }},
        {"OTP verification", [&](Customer& c) { c.verifyOTP("", "", "", "", ignore, ignore); }},
        {"validate token", [&](Customer& c) { c.validateToken(ignore, ignore); }},
    };
    const std::vector<std::pair<std::string, std::function<void(Customer&)>>> quiet = {
        {"address list", [&](Customer& c) { c.getAllShippingAddress(ignore, ignore); }},
        {"address deletion", [&](Customer& c) { c.deleteAddressWithAddressId("1", ignore, ignore); }},
        {"contact form", [&](Customer& c) { c.contactUs("n", "e", "p", "m", ignore, ignore); }},
        {"prescription lead", [&](Customer& c) { c.callPrescriptionCreateLead("u", ShipingAddressBO(), "", "1", ignore, ignore); }},
        {"search", [&](Customer& c) { c.searchCustomer("9", ignore, ignore); }},
        {"forgot password", [&](Customer& c) { c.forgotPasswordWithEmail("e", ignore, ignore); }},
        {"reset password", [&](Customer& c) { c.resetPasswordService(ignore, ignore); }},
        {"profile edit", [&](Customer& c) { c.editUserProfileWithObject(UserProfileBO(), ignore, ignore); }},
    };
    reply(R"({"messageCode":"1005","Message":"No"})");
    for (const auto& [name, call] : stamping) {
        VantorellUserDefaults::setLoginDate({});
        call(customer_);
        transport_->waitIdle();
        EXPECT_GT(VantorellUserDefaults::getLoginDate(), VantorellUserDefaults::Date{}) << name;
    }
    for (const auto& [name, call] : quiet) {
        VantorellUserDefaults::setLoginDate({});
        call(customer_);
        transport_->waitIdle();
        EXPECT_EQ(VantorellUserDefaults::getLoginDate(), VantorellUserDefaults::Date{}) << name;
    }
}

// Even an accepted logout leaves the token, user id, name, password and login status in place.
TEST_F(CustomerTest, LogoutLeavesTheStoredSession) {
    VantorellUserDefaults::setUserName("u");
    VantorellUserDefaults::setUserPassword("pw");
    VantorellUserDefaults::setLoginStatus(true);
    reply(R"({"messageCode":"1004","Message":"Logged out"})");
    Probes<std::string, MessageOrReply> probes;
    customer_.callLogout(probes.success.callback(), probes.failure.callback());
    EXPECT_EQ(probes.outcome(), "ok:success");
    EXPECT_EQ(VantorellUserDefaults::getAccessToken(), "access-tok");
    EXPECT_EQ(VantorellUserDefaults::getUserId(), "U1");
    EXPECT_EQ(VantorellUserDefaults::getUserName(), "u");
    EXPECT_EQ(VantorellUserDefaults::getUserPassword(), "pw");
    EXPECT_TRUE(VantorellUserDefaults::getLoginStatus());
}

// Registration keeps the password as typed, "p&w", only when accepted. Password change keeps its
// new password only on text code 1004. The no-account reply succeeds as a dictionary, yet keeps
// the old password.
TEST_F(CustomerTest, RegistrationAndPasswordChangeKeepThePasswordOnlyWhenAccepted) {
    struct Case {
        std::string reply;
        std::string answer;
        std::string password;
    };
    const std::vector<Case> registrations = {
        {R"({"messageCode":"1004","Message":""})", "ok:success", "p&w"},
        {R"({"messageCode":"1004"})", "fail:" + kServerError, "old"},
    };
    for (const auto& c : registrations) {
        VantorellUserDefaults::setUserPassword("old");
        reply(c.reply);
        Probes<std::string> probes;
        customer_.registerUserWithEmail("F", "L", "e", "9", "p&w", "", "M", "u", probes.success.callback(),
                                        probes.failure.callback());
        EXPECT_EQ(probes.outcome(), c.answer) << c.reply;
        EXPECT_EQ(VantorellUserDefaults::getUserPassword(), c.password) << c.reply;
    }
    const std::vector<Case> changes = {
        {R"({"messageCode":"1004","Message":""})", "ok:", "a&b"},
        {kNoAccountReply, "ok:dict" + Json::parse(kNoAccountReply).dump(), "old"},
        {R"({"messageCode":1004})", "fail:" + kServerError, "old"},
    };
    for (const auto& c : changes) {
        VantorellUserDefaults::setUserPassword("old");
        reply(c.reply);
        Probes<MessageOrReply> probes;
        customer_.changePassword("u", "a&b", probes.success.callback(), probes.failure.callback());
        EXPECT_EQ(probes.outcome(), c.answer) << c.reply;
        EXPECT_EQ(VantorellUserDefaults::getUserPassword(), c.password) << c.reply;
    }
}

// An accepted profile read stores the whole profile and its mobile number, replacing what was
// there.
TEST_F(CustomerTest, AReadProfileIsStoredWithItsMobileNumber) {
    VantorellUserDefaults::setUserMobile("old");
    reply(R"({"messageCode":"1004","Message":"","Customer":{"UserId":"U1","MobileNo":"555","IsReceiveOffers":1}})");
    Probes<Ref<UserProfileBO>> probes;
    customer_.getUserProfile(probes.success.callback(), probes.failure.callback());
    EXPECT_EQ(probes.outcome(), "ok:profile");
    const auto stored = VantorellUserDefaults::getUserProfile();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->UserId, "U1");
    EXPECT_TRUE(stored->IsReceiveOffers);
    EXPECT_EQ(VantorellUserDefaults::getUserMobile(), "555");

    // A profile missing from an accepted reply replaces the stored one with an empty profile.
    reply(R"({"messageCode":"1004","Message":"","Customer":null})");
    Probes<Ref<UserProfileBO>> empty;
    customer_.getUserProfile(empty.success.callback(), empty.failure.callback());
    EXPECT_EQ(empty.outcome(), "ok:profile");
    EXPECT_EQ(VantorellUserDefaults::getUserProfile()->UserId, "");
    EXPECT_EQ(VantorellUserDefaults::getUserMobile(), "");

    // A refusal leaves both.
    VantorellUserDefaults::setUserMobile("kept");
    // With no Message, the reply is refused, so the mobile number set just before survives.
    reply(R"({"messageCode":"1004","Customer":{"MobileNo":"1"}})");
    Probes<Ref<UserProfileBO>> refused;
    customer_.getUserProfile(refused.success.callback(), refused.failure.callback());
    EXPECT_EQ(refused.outcome(), "fail:" + kServerError);
    EXPECT_EQ(VantorellUserDefaults::getUserMobile(), "kept");
}

// An accepted edit reports the server message but leaves the stored profile as it was; only a
// profile read replaces it.
TEST_F(CustomerTest, EditingTheProfileLeavesTheStoredOne) {
    UserProfileBO stored;
    stored.FirstName = "Stored";
    VantorellUserDefaults::setUserProfile(stored);
    reply(R"({"messageCode":"1004","Message":"Updated"})");
    UserProfileBO edited;
    edited.FirstName = "Edited";
    Probes<std::string> probes;
    customer_.editUserProfileWithObject(edited, probes.success.callback(), probes.failure.callback());
    EXPECT_EQ(probes.outcome(), "ok:Updated");
    EXPECT_EQ(VantorellUserDefaults::getUserProfile()->FirstName, "Stored");
}

}  // namespace
}  // namespace vantorell
