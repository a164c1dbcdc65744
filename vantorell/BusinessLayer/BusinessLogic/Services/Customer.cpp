/*
 * Customer-account requests to the developer API: login and token checks, logout, registration,
 * OTP password reset, customer search, password changes, profile, shipping addresses, contact
 * forms and leads. Each public method builds a URL from DEVELOPER_API and MERCHANT_ID. Where it
 * needs one, it reads the stored user id as a path segment, and it fails through
 * failWithoutSending, sending nothing, when an input or document is unusable. Otherwise it sends
 * through sendAndDeliver, or through doGetSOAPResponse with a callback of its own when a reply
 * must also write settings. The static map*Reply functions turn a parsed reply into a Succeeded or
 * Failed answer and write nothing. The only shared state is VantorellUserDefaults: the login
 * session, the password, the profile and "LoginDate".
 */
#include "vantorell/BusinessLayer/BusinessLogic/Services/Customer.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "vantorell/BusinessLayer/BusinessLogic/FrameworkSession.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/HttpRequest.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/ParsingConstant.hpp"
#include "vantorell/DataAccessLayer/CoreDataAccessLayer.hpp"
#include "vantorell/Platform/Clock.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/PropertyList/PropertyList.hpp"
#include "vantorell/Platform/Text.hpp"
#include "vantorell/Utilities/VantorellUserDefaults.hpp"

namespace vantorell {

using namespace customer_reply;

namespace {

// Every mapper compares messageCodeOf(reply) against these four codes. Each mapper first requires
// "messageCode" to be present as text.
constexpr std::int64_t kSuccessCode = 1004;
// Matters only together with the exact text kNoAccountMessage. The pair hands the whole reply to
// the host instead of a message.
constexpr std::int64_t kNoAccountCode = 1003;
// Used only by mapValidateTokenReply. There the reply's "SessionValid" text, or "false", is passed
// on as success.
constexpr std::int64_t kSessionCode = 1016;
// Handled in opposite ways: search succeeds with the server's message, while the shipping-address
// list fails with it.
constexpr std::int64_t kNotFoundCode = 1009;

// The session is read anew on every call, so each request uses the values current when it is
// built.
std::string developerApi() { return FrameworkSession::sharedQZSession().DEVELOPER_API(); }
std::string merchantId() { return FrameworkSession::sharedQZSession().MERCHANT_ID(); }

/// "LoginDate" records the time of the last usable reply, refusals included.
void stampLoginDate() { VantorellUserDefaults::setLoginDate(platform::Clock::now()); }

/// Why a login may not keep this user id, or nullopt when it may. The id goes into the paths
/// and documents of every later request for the customer: one that is empty or only white space
/// addresses no one, and "." or ".." as a path segment would address another resource (the path
/// operations refuse them, the others would send them as they are).
std::optional<std::string> whyUnusableUserId(const std::string& userId) {
    // The checks run in order, so each value is reported by its first matching reason: "" reads
    // "empty", ".." reads "\".\" or \"..\"", and "   " reads "only blanks".
    if (userId.empty()) return "its user id is empty";
    if (userId == "." || userId == "..") return "its user id is \".\" or \"..\"";
    if (platform::isOnlyWhiteSpace(userId)) return "its user id is only blanks";
    return std::nullopt;
}

/// What makes a session from a login reply unusable, or nullopt when it is usable: every later
/// request would carry the token in a header or address the user id, and fail or go astray.
std::optional<std::string> whyUnusable(const Customer::LoginSession& session) {
    // The control-character check comes first, so only a token made of spaces or nothing reaches
    // the blank check below.
    if (platform::holdsControlCharacter(session.accessToken)) {
        return "its access token holds a control character";
    }
    // libcurl leaves out a header whose value is blank: no later request would carry the token.
    if (session.accessToken.find_first_not_of(' ') == std::string::npos) {
        // find_first_not_of(' ') is npos both for "" and for all spaces. The ternary tells the two
        // apart for the log.
        return session.accessToken.empty() ? "its access token is empty" : "its access token is only blanks";
    }
    return whyUnusableUserId(session.userId);
}

/// Logs why an accepted login keeps no session; the host hears only SERVER_ERROR.
void warnNotKept(const std::string& why) { platform::Log::warning("The login was not kept: " + why); }

/// Keeps an accepted login all or nothing: each value is checked before anything is written, and
/// the session is written as one change, so that neither a refused value nor another login
/// finishing at the same time can leave one customer's token beside another's user id. False,
/// with nothing written, when the session is unusable or a value would be refused. The user name
/// was checked before the login was sent.
bool keepSession(const Customer::LoginSession& session, const std::string& username, const std::string& password) {
    // Three stages, in order: the session's shape, then each value's storability, then a single
    // write. A failure in the first two returns before anything is stored.
    if (const auto unusable = whyUnusable(session)) {
        warnNotKept(*unusable);
        return false;
    }
    // Pointers into the session avoid copying the two values. The names only label the warning,
    // e.g. "The login was not kept: its user id cannot be stored, " followed by the refusal.
    const std::array<std::pair<const char*, const std::string*>, 2> stored = {{
        {"access token", &session.accessToken},
        {"user id", &session.userId},
    }};
    for (const auto& [name, value] : stored) {
        if (const auto refusal = VantorellUserDefaults::whyTextNotStorableFromReply(*value)) {
            warnNotKept(std::string("its ") + name + " cannot be stored, " + *refusal);
            return false;
        }
    }
    // The result of the store's own write is returned. A false here makes the login callback
    // report SERVER_ERROR as well.
    return VantorellUserDefaults::keepLoginSession(session.accessToken, session.userId, username, password);
}

/// The profile's text fields as the reply names them.
constexpr std::array<std::pair<const char*, std::string UserProfileBO::*>, 29> kProfileTexts = {{
    {"UserInfoId", &UserProfileBO::UserInfoId},
    {"UserId", &UserProfileBO::UserId},
    {"MerchantId", &UserProfileBO::MerchantId},
    {"UserName", &UserProfileBO::UserName},
    {"FirstName", &UserProfileBO::FirstName},
    {"LastName", &UserProfileBO::LastName},
    {"PostalAddress", &UserProfileBO::PostalAddress},
    {"AlternateEmail", &UserProfileBO::AlternateEmail},
    {"City", &UserProfileBO::City},
    {"Pin", &UserProfileBO::Pin},
    {"State", &UserProfileBO::State},
    {"Country", &UserProfileBO::Country},
    {"PhoneNo", &UserProfileBO::PhoneNo},
    {"Street", &UserProfileBO::Street},
    {"MobileNo", &UserProfileBO::MobileNo},
    {"BirthDate", &UserProfileBO::BirthDate},
    {"Gender", &UserProfileBO::Gender},
    {"Occupation", &UserProfileBO::Occupation},
    {"Industry", &UserProfileBO::Industry},
    {"OtherArea", &UserProfileBO::OtherArea},
    {"CountryName", &UserProfileBO::CountryName},
    {"StateName", &UserProfileBO::StateName},
    {"CityName", &UserProfileBO::CityName},
    {"AreaName", &UserProfileBO::AreaName},
    {"OtherCity", &UserProfileBO::OtherCity},
    {"Password", &UserProfileBO::Password},
    {"ConfirmPassword", &UserProfileBO::ConfirmPassword},
    {"Countries", &UserProfileBO::Countries},
    {"States", &UserProfileBO::States},
}};

// Each table key is copied only when textAt yields it. A missing member, or one textAt does not
// yield, leaves that field as the default constructor made it. "IsReceiveOffers" is read only
// through boolAt.
Ref<UserProfileBO> profileFrom(const Json& customer) {
    auto profile = std::make_shared<UserProfileBO>();
    for (const auto& [key, field] : kProfileTexts) {
        if (auto text = platform::textAt(customer, key)) (*profile).*field = std::move(*text);
    }
    if (auto offers = platform::boolAt(customer, "IsReceiveOffers")) profile->IsReceiveOffers = *offers;
    return profile;
}

/// The stored user id as a path segment; nullopt when there is none to send.
std::optional<std::string> storedUserSegment() {
    // An empty stored id gives nullopt without calling pathSegmentOf. Otherwise pathSegmentOf's
    // own nullopt also passes through, and callers then fail with kNoUserId before sending.
    const auto userId = VantorellUserDefaults::getUserId();
    if (userId.empty()) return std::nullopt;
    return pathSegmentOf(userId);
}

/// The address fields that the reply names, each taken only from JSON text.
constexpr std::array<std::pair<const char*, std::string ShipingAddressBO::*>, 16> kAddressTexts = {{
    {"userId", &ShipingAddressBO::userId},
    {"firstname", &ShipingAddressBO::firstname},
    {"lastname", &ShipingAddressBO::lastname},
    {"address1", &ShipingAddressBO::address1},
    {"state", &ShipingAddressBO::state},
    {"pin", &ShipingAddressBO::pin},
    {"countrycode", &ShipingAddressBO::countrycode},
    {"citycode", &ShipingAddressBO::citycode},
    {"phoneno", &ShipingAddressBO::phoneno},
    {"mobileno", &ShipingAddressBO::mobileno},
    {"email", &ShipingAddressBO::email},
    {"othercity", &ShipingAddressBO::othercity},
    {"address2", &ShipingAddressBO::address2},
    {"CityName", &ShipingAddressBO::cityName},
    {"StateName", &ShipingAddressBO::stateName},
    {"CountryName", &ShipingAddressBO::countryName},
}};

Ref<ShipingAddressBO> addressFrom(const Json& entry) {
    auto address = std::make_shared<ShipingAddressBO>();
    // The address id is read through wholeTextAt, apart from the table, before the other fields.
    if (auto id = platform::wholeTextAt(entry, "shippingaddressid")) address->shippingaddressid = std::move(*id);
    for (const auto& [key, field] : kAddressTexts) {
        if (auto text = platform::textAt(entry, key)) (*address).*field = std::move(*text);
    }
    return address;
}

// Shorthand used on free-text fields, such as names, messages and address lines, before they go
// into a request document.
std::string escaped(const std::string& text) { return BaseBL::convertSpecialCharactersFromStringForAddress(text); }

}  // namespace

// ---- login and session ----

void Customer::loginWithEmailId(const std::string& username, const std::string& password,
                                Callback<MessageOrReply> successMessage, Callback<std::string> failureMessage) {
    // The session that the server opens keeps the user name: one that the settings would refuse
    // must not open it on the server only to be dropped here.
    if (const auto refusal = VantorellUserDefaults::whyTextNotStorableFromReply(username)) {
        // Returning here means no request is built, so the server opens no session for a name the
        // settings would refuse.
        return failWithoutSending("loginWithEmailId", "the user name cannot be stored, " + *refusal,
                                  std::move(failureMessage));
    }
    // The password is kept as it is sent; the user name as the host gave it.
    auto sentPassword = credentialValue(password);
    // The login goes to DEVELOPER_API + "/Customer/" + MERCHANT_ID as a POST.
    auto request = makeRequest(ParsingConstant::getLogin, "POST", developerApi() + "/Customer/" + merchantId());
    request->serviceName = "Login";
    // The same encoded password is captured below. keepSession therefore stores exactly the bytes
    // that were sent.
    request->ServiceBody = convertDictionaryToString(
        {{"MerchantId", merchantId()}, {"username", credentialValue(username)}, {"password", sentPassword}});

    // Everything the callback needs is captured by value, and "this" is not captured. The reply
    // can be handled after the Customer object is gone.
    request->doGetSOAPResponse([username, sentPassword = std::move(sentPassword),
                                successMessage = std::move(successMessage),
                                failureMessage = std::move(failureMessage)](bool ok, const std::optional<Json>& reply) {
        // A transport failure or an unparsed reply ends here, before "LoginDate" is stamped.
        if (!ok || !reply) return failureMessage(SERVER_ERROR);
        // Stamped before mapping, so refused logins also update "LoginDate".
        stampLoginDate();
        auto answer = mapLoginReply(*reply);
        if (auto* failed = std::get_if<Failed<std::string>>(&answer)) return failureMessage(std::move(failed->value));
        auto& grant = std::get<Succeeded<LoginGrant>>(answer).value;
        // A no-account reply reaches the success callback as the whole Json, not as a message.
        if (auto* noAccount = std::get_if<Json>(&grant)) return successMessage(std::move(*noAccount));
        // The server accepted the login but gave no usable token or user id. The reason is logged
        // and the host hears SERVER_ERROR.
        if (auto* noSession = std::get_if<NoSession>(&grant)) {
            warnNotKept(noSession->why);
            return failureMessage(SERVER_ERROR);
        }
        if (!keepSession(std::get<LoginSession>(grant), username, sentPassword)) return failureMessage(SERVER_ERROR);
        // "success" is sent only once keepSession has written the session.
        successMessage(std::string("success"));
    });
}

void Customer::validateToken(Callback<std::string> successMessage, Callback<std::string> failureMessage) {
    const auto token = VantorellUserDefaults::getAccessToken();
    // The token itself becomes the last path segment. An empty token skips pathSegmentOf, and
    // either nullopt fails without sending.
    const auto tokenSegment = token.empty() ? std::nullopt : pathSegmentOf(token);
    if (!tokenSegment) {
        return failWithoutSending("validateToken", "no usable access token is stored", std::move(failureMessage));
    }
    auto request = makeRequest(ParsingConstant::validateToken, "GET",
                               developerApi() + "/Customer/" + merchantId() + "/" + *tokenSegment);
    request->serviceName = "ValidateToken";

    // Passing stampLoginDate lets this request update "LoginDate" too, unlike the search, profile
    // and address requests.
    sendAndDeliver(request, &mapValidateTokenReply, std::move(successMessage), std::move(failureMessage),
                   stampLoginDate);
}

void Customer::callLogout(Callback<std::string> successMessage, Callback<MessageOrReply> failureMessage) {
    auto request =
        makeRequest(ParsingConstant::logout, "POST", developerApi() + "/Customer/" + merchantId() + "/Logout");
    // The form carries only an empty JSON input. The session travels by other means than this
    // body.
    request->params = inputForm("application/json", "");

    // Failure uses MessageOrReply because mapLogoutReply reports a no-account reply as a failure
    // carrying the whole Json.
    sendAndDeliver(request, &mapLogoutReply, std::move(successMessage), std::move(failureMessage), stampLoginDate);
}

void Customer::registerUserWithEmail(const std::string& firstName, const std::string& lastName,
                                     const std::string& email, const std::string& mobileNo, const std::string& password,
                                     const std::string& /*dob*/, const std::string& gender, const std::string& userName,
                                     Callback<std::string> successMessage, Callback<std::string> failureMessage) {
    // registrationDocument gives nullopt when a value is not UTF-8 text. The request is then never
    // built.
    const auto document =
        registrationDocument(merchantId(), firstName, lastName, email, mobileNo, password, gender, userName);
    if (!document) {
        return failWithoutSending("registerUserWithEmail", "a value of the registration is not UTF-8 text",
                                  std::move(failureMessage));
    }
    auto request = makeRequest(ParsingConstant::registerUser, "POST", developerApi() + "/Customer/" + merchantId());
    request->serviceName = "Create";
    request->params = inputForm("application/xml", *document);

    request->doGetSOAPResponse([password, successMessage = std::move(successMessage),
                                failureMessage = std::move(failureMessage)](bool ok, const std::optional<Json>& reply) {
        if (!ok || !reply) return failureMessage(SERVER_ERROR);
        stampLoginDate();
        auto answer = mapRegistrationReply(*reply);
        // The password argument is stored as given, and only when the mapped answer is a success.
        // This happens before either callback runs.
        if (std::holds_alternative<Succeeded<std::string>>(answer)) VantorellUserDefaults::setUserPassword(password);
        deliver(std::move(answer), successMessage, failureMessage);
    });
}

void Customer::verifyOTP(const std::string& username, const std::string& password, const std::string& otp,
                         const std::string& /*otpToken*/, Callback<MessageOrReply> successMessage,
                         Callback<std::string> failureMessage) {
    // The OTP reset goes to the same address as login, told apart by serviceName.
    auto request = makeRequest(ParsingConstant::resetPassword, "POST", developerApi() + "/Customer/" + merchantId());
    request->serviceName = "ResetPasswordWithOTP";
    // All three are credentials: the password keeps its own encoding, "+" included.
    request->ServiceBody = convertDictionaryToString({{"MerchantId", merchantId()},
                                                      {"username", credentialValue(username)},
                                                      {"password", encodeSpecialCharactersManually(password)},
                                                      {"OTP", credentialValue(otp)}});

    // The no-account reply is a success here, carrying the whole Json (see mapVerifyOTPReply).
    sendAndDeliver(request, &mapVerifyOTPReply, std::move(successMessage), std::move(failureMessage), stampLoginDate);
}

void Customer::searchCustomer(const std::string& username, Callback<std::string> successMessage,
                              Callback<std::string> failureMessage) {
    Json search = Json::object();
    search["merchantId"] = merchantId();
    search["UserName"] = username;
    Json document = Json::object();
    document["customerSearch"] = std::move(search);
    // The document reads {"customerSearch":{"merchantId":…,"UserName":…}}. compactJson gives
    // nullopt for text that is not UTF-8.
    const auto text = compactJson(document);
    if (!text) {
        return failWithoutSending("searchCustomer", "the user name or MERCHANT_ID is not UTF-8 text",
                                  std::move(failureMessage));
    }

    auto request = makeRequest(ParsingConstant::searchMobile, "POST", developerApi() + "/Customer/" + merchantId());
    request->serviceName = "Search";
    // This request asks for API version 3, one of only two requests in this file that set a
    // version.
    request->api_version = "3";
    // The user name is looked up among the accounts, so it keeps a credential's bytes.
    request->params = inputForm("application/xml", credentialValue(*text));

    // No stamp hook is passed, so a search never updates "LoginDate".
    sendAndDeliver(request, &mapSearchReply, std::move(successMessage), std::move(failureMessage));
}

// ---- passwords ----

void Customer::changePassword(const std::string& /*username*/, const std::string& password,
                              Callback<MessageOrReply> successMessage, Callback<std::string> failureMessage) {
    // The stored user id is used twice: as a path segment here and as a form value in the body.
    const auto userSegment = storedUserSegment();
    if (!userSegment) return failWithoutSending("changePassword", kNoUserId, std::move(failureMessage));
    auto request = makeRequest(ParsingConstant::changePassword, "POST",
                               developerApi() + "/Customer/" + merchantId() + "/" + *userSegment);
    request->serviceName = "ChangePassword";
    request->ServiceBody = convertDictionaryToString(
        {{"userid", formValue(VantorellUserDefaults::getUserId())}, {"password", credentialValue(password)}});

    request->doGetSOAPResponse([password, successMessage = std::move(successMessage),
                                failureMessage = std::move(failureMessage)](bool ok, const std::optional<Json>& reply) {
        if (!ok || !reply) return failureMessage(SERVER_ERROR);
        stampLoginDate();
        auto answer = mapChangePasswordReply(*reply);
        // The password is stored only for an accepted reply holding text, i.e. code 1004. A
        // no-account reply is also Succeeded, but holds Json and stores nothing.
        if (const auto* accepted = std::get_if<Succeeded<MessageOrReply>>(&answer);
            accepted && std::holds_alternative<std::string>(accepted->value)) {
            VantorellUserDefaults::setUserPassword(password);
        }
        deliver(std::move(answer), successMessage, failureMessage);
    });
}

void Customer::forgotPasswordWithEmail(const std::string& email, Callback<std::string> successMessage,
                                       Callback<std::string> failureMessage) {
    auto request = makeRequest(ParsingConstant::resetPassword, "POST",
                               developerApi() + "/Customer/" + merchantId() + "/ResetPassword");
    // The params map is given directly rather than through inputForm, so MerchantId and username
    // travel as separate form entries.
    request->params = {
        {"InputFormat", std::string("application/json")}, {"MerchantId", merchantId()}, {"username", credentialValue(email)}};
    sendAndDeliver(request, &mapPlainMessageReply, std::move(successMessage), std::move(failureMessage));
}

void Customer::resetPasswordService(Callback<std::string> successMessage, Callback<std::string> failureMessage) {
    const auto userSegment = storedUserSegment();
    if (!userSegment) return failWithoutSending("resetPasswordService", kNoUserId, std::move(failureMessage));
    // Here the merchant id follows "ResetPassword/" and the user segment comes last, unlike
    // "/Customer/{merchant}/{user}" elsewhere.
    auto request = makeRequest(ParsingConstant::resetPassword, "GET",
                               developerApi() + "/Customer/ResetPassword/" + merchantId() + "/" + *userSegment);
    request->api_version = "4";
    sendAndDeliver(request, &mapPlainMessageReply, std::move(successMessage), std::move(failureMessage));
}

// ---- profile ----

void Customer::getUserProfile(Callback<Ref<UserProfileBO>> successMessage, Callback<std::string> failureMessage) {
    const auto userSegment = storedUserSegment();
    if (!userSegment) return failWithoutSending("getUserProfile", kNoUserId, std::move(failureMessage));
    auto request = makeRequest(ParsingConstant::getProfileInfo, "GET",
                               developerApi() + "/Customer/" + merchantId() + "/" + *userSegment);

    request->doGetSOAPResponse([successMessage = std::move(successMessage), failureMessage = std::move(failureMessage)](
                                   bool ok, const std::optional<Json>& reply) {
        if (!ok || !reply) return failureMessage(SERVER_ERROR);
        // setUserProfileAndMobile runs only on success and before deliver, so the host's callback
        // sees the stored profile already written.
        auto answer = mapProfileReply(*reply);
        if (const auto* read = std::get_if<Succeeded<Ref<UserProfileBO>>>(&answer)) {
            VantorellUserDefaults::setUserProfileAndMobile(*read->value);
        }
        deliver(std::move(answer), successMessage, failureMessage);
    });
}

void Customer::editUserProfileWithObject(const UserProfileBO& profile, Callback<std::string> successMessage,
                                         Callback<std::string> failureMessage) {
    const auto document = profileDocument(merchantId(), profile);
    if (!document) {
        return failWithoutSending("editUserProfileWithObject", "a value of the profile is not UTF-8 text",
                                  std::move(failureMessage));
    }
    auto request =
        makeRequest(ParsingConstant::editProfileInfo, "POST", developerApi() + "/Customer/" + merchantId() + "/Update");
    // The document is passed through encodeSpecialCharactersManually and then encodedFormValue.
    // The other documents use formValue alone.
    request->params = inputForm("application/json", encodedFormValue(encodeSpecialCharactersManually(*document)));
    sendAndDeliver(request, &mapPlainMessageReply, std::move(successMessage), std::move(failureMessage));
}

// ---- addresses, forms and leads ----

void Customer::getAllShippingAddress(Callback<std::vector<Ref<ShipingAddressBO>>> successMessage,
                                     Callback<std::string> failureMessage) {
    const auto userSegment = storedUserSegment();
    if (!userSegment) return failWithoutSending("getAllShippingAddress", kNoUserId, std::move(failureMessage));
    auto request = makeRequest(ParsingConstant::GetAllAddress, "GET",
                               developerApi() + "/Customer/GetShippingAddress/" + merchantId() + "/" + *userSegment);

    sendAndDeliver(request, &mapShippingAddressReply, std::move(successMessage), std::move(failureMessage));
}

void Customer::deleteAddressWithAddressId(const std::string& AddressId, Callback<std::string> successMessage,
                                          Callback<std::string> failureMessage) {
    const auto userSegment = storedUserSegment();
    // Both segments are computed first, but the user id is checked first. With neither usable, the
    // host hears kNoUserId.
    const auto addressSegment = pathSegmentOf(AddressId);
    if (!userSegment) return failWithoutSending("deleteAddressWithAddressId", kNoUserId, std::move(failureMessage));
    if (!addressSegment) {
        return failWithoutSending("deleteAddressWithAddressId", "the address id is \".\" or \"..\"",
                                  std::move(failureMessage));
    }
    auto request = makeRequest(ParsingConstant::deleteAddress, "GET",
                               developerApi() + "/Customer/DeleteShippingAddress/" + merchantId() + "/" + *userSegment +
                                   "/" + *addressSegment);
    sendAndDeliver(request, &mapPlainMessageReply, std::move(successMessage), std::move(failureMessage));
}

void Customer::saveAddress(const ShipingAddressBO& bo, Callback<std::string> successMessage,
                           Callback<std::string> failureMessage) {
    const auto document = addressDocument(bo);
    if (!document) {
        return failWithoutSending("saveAddress", "a value of the address is not UTF-8 text",
                                  std::move(failureMessage));
    }
    auto request = makeRequest(ParsingConstant::addAddress, "POST",
                               developerApi() + "/Customer/AddShippingAddress/" + merchantId());
    request->params = inputForm("application/xml", formValue(*document));

    sendAndDeliver(request, &mapSaveAddressReply, std::move(successMessage), std::move(failureMessage), stampLoginDate);
}

void Customer::contactUs(const std::string& name, const std::string& email, const std::string& phoneNum,
                         const std::string& message, Callback<std::string> successMessage,
                         Callback<std::string> failureMessage) {
    Json form = Json::object();
    form["Name"] = escaped(name);
    form["Email"] = email;
    form["PhoneNo"] = phoneNum;
    form["Message"] = escaped(message);
    const auto document = compactJson(Json{{"EmailForminfo", std::move(form)}});
    if (!document) {
        return failWithoutSending("contactUs", "a value of the form is not UTF-8 text",
                                  std::move(failureMessage));
    }
    auto request =
        makeRequest(ParsingConstant::contactUs, "POST", developerApi() + "/Customer/SubmitEmailForm/" + merchantId());
    request->params = inputForm("application/xml", formValue(*document));

    sendAndDeliver(request, &mapContactReply, std::move(successMessage), std::move(failureMessage));
}

void Customer::submitReviewWithComment(const std::string& email, std::int64_t rating, const std::string& strComment,
                                       const std::string& strCallActionID, Callback<std::string> successMessage,
                                       Callback<std::string> failureMessage) {
    const auto userSegment = storedUserSegment();
    Json lead = Json::object();
    // The rating is sent as decimal text, e.g. 4 becomes "4".
    lead["Rating"] = std::to_string(rating);
    lead["Email"] = email;
    lead["Comment"] = escaped(strComment);
    lead["CallforActionId"] = strCallActionID;
    const auto document = compactJson(Json{{"LeadInfo", std::move(lead)}});
    // The document is built before this check. A missing user id is therefore reported ahead of a
    // document that is not UTF-8.
    if (!userSegment) return failWithoutSending("submitReviewWithComment", kNoUserId, std::move(failureMessage));
    if (!document) {
        return failWithoutSending("submitReviewWithComment", "a value of the review is not UTF-8 text",
                                  std::move(failureMessage));
    }
    auto request = makeRequest(ParsingConstant::submitReview, "POST",
                               developerApi() + "/Customer/GenerateLead/" + merchantId() + "/" + *userSegment);
    request->params = inputForm("application/xml", formValue(*document));

    sendAndDeliver(request, &mapReviewReply, std::move(successMessage), std::move(failureMessage), stampLoginDate);
}

void Customer::callPrescriptionCreateLead(const std::string& Url, const ShipingAddressBO& selectedAddr,
                                          const std::string& strStateName, const std::string& prescrption_uploadId,
                                          Callback<std::string> successMessage, Callback<std::string> failureMessage) {
    const auto userSegment = storedUserSegment();
    // A row without a value, or a failed lookup, has no action id either: the argument stands in.
    const auto row = data_layer->getConfigurationWithName("ps_upload_action_id");
    const auto actionId =
        row && row->propertyValue && !row->propertyValue->empty() ? *row->propertyValue : prescrption_uploadId;
    const auto document =
        prescriptionDocument(actionId, Url, selectedAddr, strStateName, VantorellUserDefaults::getCountryCode());
    if (!userSegment) return failWithoutSending("callPrescriptionCreateLead", kNoUserId, std::move(failureMessage));
    if (!document) {
        return failWithoutSending("callPrescriptionCreateLead",
                                  "a value of the lead (the address, the state name, the image address, the action "
                                  "id) is not UTF-8 text",
                                  std::move(failureMessage));
    }
    auto request = makeRequest(ParsingConstant::PrescriptionCreateLead, "POST",
                               developerApi() + "/Customer/GenerateLead/" + merchantId() + "/" + *userSegment);
    request->params = inputForm("application/xml", formValue(*document));
    sendAndDeliver(request, &mapPlainMessageReply, std::move(successMessage), std::move(failureMessage));
}

// ---- reply mapping ----

Answer<std::string> Customer::mapPlainMessageReply(const Json& reply) { return plainMessageAnswer(reply); }

Answer<Customer::LoginGrant> Customer::mapLoginReply(const Json& reply) {
    // A reply without "messageCode" as text is SERVER_ERROR before any code is compared.
    if (!platform::textAt(reply, "messageCode")) return Failed<std::string>{SERVER_ERROR};
    if (messageCodeOf(reply) == kSuccessCode) {
        // Without a token and a user id of its own, the session would mix the new customer with
        // the previous one: the next requests would address one customer's data with the
        // other's token.
        const auto* token = platform::objectAt(reply, "Token");
        // The success case needs a "Token" object holding "AccessToken" text and then "UserId"
        // text. Each gap becomes a NoSession whose reason is later logged.
        auto accessToken = token ? platform::textAt(*token, "AccessToken") : std::nullopt;
        if (!accessToken) return Succeeded<LoginGrant>{NoSession{"the reply has no access token"}};
        auto userId = platform::textAt(*token, "UserId");
        if (!userId) {
            // Only for the log: a user id that is missing or null reads "has no user id", while
            // one of another type reads "not text".
            const auto* given = platform::member(*token, "UserId");
            return Succeeded<LoginGrant>{
                NoSession{!given || given->is_null() ? "the reply has no user id" : "its user id is not text"}};
        }
        return Succeeded<LoginGrant>{LoginSession{std::move(*accessToken), std::move(*userId)}};
    }
    const auto message = platform::textAt(reply, "Message");
    if (!message) return Failed<std::string>{SERVER_ERROR};
    // Only code 1003 with exactly kNoAccountMessage hands back the whole reply. Any other code
    // with a message is refused with it.
    if (messageCodeOf(reply) == kNoAccountCode && *message == kNoAccountMessage) return Succeeded<LoginGrant>{reply};
    return Failed<std::string>{orServerError(*message)};
}

Answer<std::string> Customer::mapValidateTokenReply(const Json& reply) {
    if (!platform::textAt(reply, "messageCode")) return Failed<std::string>{SERVER_ERROR};
    const auto sessionValid = platform::textAt(reply, "SessionValid");
    const auto code = messageCodeOf(reply);
    // With code 1004, "SessionValid" text is passed on as it is; without it, the answer fails with
    // "false". Code 1016 instead succeeds, with "false" as the default.
    if (code == kSuccessCode) {
        if (sessionValid) return Succeeded<std::string>{*sessionValid};
        return Failed<std::string>{"false"};
    }
    if (code == kSessionCode) return Succeeded<std::string>{sessionValid.value_or("false")};
    // Any other code fails with BaseBL::messageOrServerError(reply).
    return Failed<std::string>{BaseBL::messageOrServerError(reply)};
}

Answer<std::string, Customer::MessageOrReply> Customer::mapLogoutReply(const Json& reply) {
    const auto message = platform::textAt(reply, "Message");
    if (!platform::textAt(reply, "messageCode") || !message) return Failed<MessageOrReply>{SERVER_ERROR};
    const auto code = messageCodeOf(reply);
    // Logout answers "success" rather than the server's message.
    if (code == kSuccessCode) return Succeeded<std::string>{"success"};
    if (code == kNoAccountCode && *message == kNoAccountMessage) return Failed<MessageOrReply>{reply};
    return Failed<MessageOrReply>{orServerError(*message)};
}

Answer<std::string> Customer::mapRegistrationReply(const Json& reply) {
    const auto message = platform::textAt(reply, "Message");
    if (!platform::textAt(reply, "messageCode") || !message) {
        return Failed<std::string>{BaseBL::messageOrServerError(reply)};
    }
    // Either code 1004 or a message of exactly "Success" counts as accepted, whatever the other
    // holds.
    if (messageCodeOf(reply) == kSuccessCode || *message == "Success") return Succeeded<std::string>{"success"};
    return Failed<std::string>{orServerError(*message)};
}

Answer<Customer::MessageOrReply> Customer::mapVerifyOTPReply(const Json& reply) {
    const auto message = platform::textAt(reply, "Message");
    if (!platform::textAt(reply, "messageCode") || !message) {
        return Failed<std::string>{BaseBL::messageOrServerError(reply)};
    }
    const auto code = messageCodeOf(reply);
    if (code == kSuccessCode) return Succeeded<MessageOrReply>{std::string("success")};
    if (code == kNoAccountCode && *message == kNoAccountMessage) return Succeeded<MessageOrReply>{reply};
    return Failed<std::string>{orServerError(*message)};
}

Answer<std::string> Customer::mapSearchReply(const Json& reply) {
    const auto message = platform::textAt(reply, "Message");
    if (!platform::textAt(reply, "messageCode") || !message) {
        return Failed<std::string>{BaseBL::messageOrServerError(reply)};
    }
    const auto code = messageCodeOf(reply);
    // A not-found code counts as a success carrying the server's message, so the host decides what
    // it means.
    if (code == kNotFoundCode) return Succeeded<std::string>{*message};
    if (code != kSuccessCode) return Failed<std::string>{orServerError(*message)};

    const auto* customers = platform::listOfObjectsAt(reply, "Customers");
    // A 1004 reply must hold a non-empty "Customers" list of objects. Only its first entry is
    // inspected.
    if (!customers || customers->empty()) return Failed<std::string>{orServerError(*message)};
    const auto& first = customers->front();
    // A flag that is not text cannot say "false" or "true": it does not decide.
    const auto contains = [&first](const char* key, std::string_view word) {
        const auto flag = platform::textAt(first, key);
        // The match is a case-insensitive substring: "False" and "isfalse" both contain "false".
        return flag && platform::asciiLowercase(*flag).find(word) != std::string::npos;
    };
    // Not approved is checked before locked. A first customer with both flags gets the approval
    // message.
    if (contains("IsApproved", "false")) return Succeeded<std::string>{"Mobile number is not being approved."};
    if (contains("IsLocked", "true")) {
        return Succeeded<std::string>{
            "Your account has been locked because of multiple failed login attempts. Please contact customer support."};
    }
    return Succeeded<std::string>{*message};
}

Answer<Customer::MessageOrReply> Customer::mapChangePasswordReply(const Json& reply) {
    const auto message = platform::textAt(reply, "Message");
    if (!platform::textAt(reply, "messageCode") || !message) return Failed<std::string>{SERVER_ERROR};
    const auto code = messageCodeOf(reply);
    // The accepted answer carries the server's own message, which changePassword recognises as
    // text to store the password.
    if (code == kSuccessCode) return Succeeded<MessageOrReply>{*message};
    if (code == kNoAccountCode && *message == kNoAccountMessage) return Succeeded<MessageOrReply>{reply};
    return Failed<std::string>{orServerError(*message)};
}

Answer<Ref<UserProfileBO>> Customer::mapProfileReply(const Json& reply) {
    const auto message = platform::textAt(reply, "Message");
    if (!platform::textAt(reply, "messageCode") || !message) {
        return Failed<std::string>{BaseBL::messageOrServerError(reply)};
    }
    if (messageCodeOf(reply) != kSuccessCode) return Failed<std::string>{orServerError(*message)};
    const auto* customer = platform::objectAt(reply, "Customer");
    // A 1004 reply without a "Customer" object still succeeds, with an empty profile that
    // getUserProfile then stores.
    return Succeeded<Ref<UserProfileBO>>{customer ? profileFrom(*customer) : std::make_shared<UserProfileBO>()};
}

Answer<std::vector<Ref<ShipingAddressBO>>> Customer::mapShippingAddressReply(const Json& reply) {
    const auto message = platform::textAt(reply, "Message");
    if (!platform::textAt(reply, "messageCode") || !message) return Failed<std::string>{SERVER_ERROR};
    const auto code = messageCodeOf(reply);
    // In contrast to search, code 1009 here fails with the server's message.
    if (code == kNotFoundCode) return Failed<std::string>{*message};
    if (code != kSuccessCode) return Failed<std::string>{orServerError(*message)};
    std::vector<Ref<ShipingAddressBO>> addresses;
    // A missing or wrong "ShippingAddresses" yields an empty list, still a success.
    if (const auto* entries = platform::listOfObjectsAt(reply, "ShippingAddresses")) {
        for (const auto& entry : *entries) addresses.push_back(addressFrom(entry));
    }
    return Succeeded<std::vector<Ref<ShipingAddressBO>>>{std::move(addresses)};
}

Answer<std::string> Customer::mapSaveAddressReply(const Json& reply) {
    const auto message = platform::textAt(reply, "Message");
    if (!platform::textAt(reply, "messageCode") || !message) return Failed<std::string>{SERVER_ERROR};
    // Both conditions must hold: code 1004 and a message of exactly "Successful".
    if (messageCodeOf(reply) == kSuccessCode && *message == "Successful") return Succeeded<std::string>{*message};
    return Failed<std::string>{orServerError(*message)};
}

Answer<std::string> Customer::mapContactReply(const Json& reply) {
    const auto message = platform::textAt(reply, "Message");
    if (!platform::textAt(reply, "messageCode") || !message) return Failed<std::string>{SERVER_ERROR};
    if (messageCodeOf(reply) == kSuccessCode) {
        // On success the server's message is replaced by a fixed text.
        return Succeeded<std::string>{"Form submitted successfully! We will getback to you soon!!"};
    }
    return Failed<std::string>{orServerError(*message)};
}

Answer<std::string> Customer::mapReviewReply(const Json& reply) {
    const auto message = platform::textAt(reply, "Message");
    if (!platform::textAt(reply, "messageCode") || !message) return Failed<std::string>{SERVER_ERROR};
    // As with registration, either code 1004 or the message "Success" is enough, and the host gets
    // a fixed thank-you text.
    if (messageCodeOf(reply) == kSuccessCode || *message == "Success") {
        return Succeeded<std::string>{"We recieved your feedback. Thank you!!"};
    }
    return Failed<std::string>{orServerError(*message)};
}

// ---- request documents ----

std::optional<std::string> Customer::registrationDocument(const std::string& merchantId, const std::string& firstName,
                                                          const std::string& lastName, const std::string& email,
                                                          const std::string& mobileNo, const std::string& password,
                                                          const std::string& gender, const std::string& userName) {
    // Each member is form-encoded on its own, since the user name and the password keep a
    // credential's bytes while the other members are data.
    Json customer = Json::object();
    customer["merchantId"] = formValue(merchantId);
    customer["UserName"] = credentialValue(userName);
    // The password is escaped first and encoded second. The server receives the escaped form's
    // encoding.
    customer["Password"] = credentialValue(escaped(password));
    customer["FirstName"] = formValue(escaped(firstName));
    customer["AlternateEmail"] = formValue(email);
    customer["LastName"] = formValue(escaped(lastName));
    customer["MobileNo"] = formValue(mobileNo);
    customer["Gender"] = formValue(gender);
    Json document = Json::object();
    document["customer"] = std::move(customer);
    return compactJson(document);
}

std::optional<std::string> Customer::profileDocument(const std::string& merchantId, const UserProfileBO& profile) {
    // Values go in unencoded because the caller encodes the whole document. Only FirstName,
    // LastName, PostalAddress and Street are escaped.
    Json customer = Json::object();
    customer["merchantId"] = merchantId;
    customer["UserId"] = profile.UserId;
    customer["UserInfoId"] = profile.UserInfoId;
    customer["UserName"] = profile.UserName;
    customer["FirstName"] = escaped(profile.FirstName);
    customer["LastName"] = escaped(profile.LastName);
    customer["MobileNo"] = profile.MobileNo;
    customer["Gender"] = profile.Gender;
    customer["PostalAddress"] = escaped(profile.PostalAddress);
    customer["AlternateEmail"] = profile.AlternateEmail;
    customer["City"] = profile.City;
    customer["CityName"] = profile.CityName;
    customer["Pin"] = profile.Pin;
    customer["State"] = profile.State;
    customer["StateName"] = profile.StateName;
    customer["Country"] = profile.Country;
    customer["CountryName"] = profile.CountryName;
    customer["PhoneNo"] = profile.PhoneNo;
    customer["Street"] = escaped(profile.Street);
    customer["Occupation"] = profile.Occupation;
    customer["AreaName"] = profile.AreaName;
    customer["OtherArea"] = profile.OtherArea;
    customer["OtherCity"] = profile.OtherCity;
    // Sent as the text "true" or "false", not as a JSON boolean.
    customer["IsReceiveOffers"] = profile.IsReceiveOffers ? "true" : "false";
    customer["Industry"] = profile.Industry;
    customer["BirthDate"] = profile.BirthDate;
    Json document = Json::object();
    document["customer"] = std::move(customer);
    return compactJson(document);
}

std::optional<std::string> Customer::addressDocument(const ShipingAddressBO& bo) {
    // The server's member names differ from the record's: its "countrycode" and "citycode" take
    // the ids, and its "mobileno" the phone number.
    Json address = Json::object();
    address["shippingaddressid"] = bo.shippingaddressid;
    address["firstname"] = escaped(bo.firstname);
    address["lastname"] = escaped(bo.lastname);
    address["address1"] = escaped(bo.address1);
    address["address2"] = escaped(bo.address2);
    address["state"] = bo.state;
    address["pin"] = bo.pin;
    address["countrycode"] = bo.countryId;
    address["citycode"] = bo.cityId;
    // Always sent empty, like "addressType" below. The record's phone number goes under
    // "mobileno".
    address["phoneno"] = "";
    address["mobileno"] = bo.phoneno;
    address["email"] = bo.email;
    address["othercity"] = escaped(bo.othercity);
    address["addressType"] = "";
    return compactJson(Json{{"shippingaddress", std::move(address)}});
}

std::optional<std::string> Customer::prescriptionDocument(const std::string& actionId, const std::string& Url,
                                                          const ShipingAddressBO& selectedAddr,
                                                          const std::string& strStateName,
                                                          const std::string& countryCode) {
    const auto unescaped = [](const std::string& text) { return convertStringFromSpecialCharacters(text); };
    // For parts A, B, state S, code C and mobile M the text is "A,B\nS,C,\nMobile:M". It is built
    // from unescaped parts and escaped once as a whole.
    const auto address = unescaped(selectedAddr.address1) + "," + unescaped(selectedAddr.address2) + "\n" +
                         strStateName + "," + countryCode + ",\nMobile:" + selectedAddr.mobileno;
    // The patient's members stand in the lead itself, where the server reads the lead's fields.
    Json lead = Json::object();
    lead["callforactionid"] = actionId;
    lead["Prescription"] = "Lead";
    lead["Patient_Name"] = unescaped(selectedAddr.firstname) + " " + unescaped(selectedAddr.lastname);
    lead["Email_Address"] = unescaped(selectedAddr.email);
    // The mobile number and "uploadfiles" are sent exactly as given, with neither unescaping nor
    // escaping.
    lead["Mobile_Number"] = selectedAddr.mobileno;
    lead["Country"] = selectedAddr.countryName;
    lead["Area"] = "";
    lead["Address"] = escaped(address);
    lead["uploadfiles"] = Url;
    return compactJson(Json{{"LeadInfo", std::move(lead)}});
}

}  // namespace vantorell
