#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/BaseBL.hpp"
#include "vantorell/BusinessLayer/BusinessLogic/Services/CustomerReply.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/ShipingAddressBO.hpp"
#include "vantorell/BusinessLayer/BusinessObjects/UserProfileBO.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

/// The customer's account at the merchant's developer API: login and the session it keeps in the
/// settings, token validation and logout, registration, password reset with a one-time password,
/// customer search, passwords, the profile, shipping addresses, contact and review forms and
/// prescription leads.
///
/// Every operation returns at once and later calls exactly one of its two callbacks, once, on a
/// library thread (never the caller's). Settings that a reply changes are written before the
/// callback. The service keeps nothing between calls; the host may destroy it right after a call.
///
/// The session lives in the settings: login writes "AccessToken", "UserId", "Username",
/// "isAlreadyLogin" and the password (kept in memory only) as one change, so that two logins
/// finishing together leave one customer's session whole. An accepted reply without a text
/// access token or user id, or whose token is empty, only blanks or holds a control character,
/// or whose user id is empty, "." or "..", or only white space (Unicode's White_Space
/// characters), fails with SERVER_ERROR, changes nothing of the session and logs one Warning,
/// "The login was not kept: <why>". Logout tells the server and changes only "LoginDate";
/// ending the session on the device is the host's work, through
/// VantorellUserDefaults::clearLoginSession.
///
/// Operations that need the stored user id (or, for validateToken, the stored access token) fail
/// with SERVER_ERROR without sending when it is missing or empty. A text argument that is not
/// valid UTF-8 and would go into a JSON document fails the same way.
class Customer : public BaseBL {
public:
    /// A text, or the whole reply dictionary: the no-account reply ("messageCode" "1003" with
    /// kNoAccountMessage) is handed over as the dictionary, so hosts tell it apart by its kind.
    using MessageOrReply = std::variant<std::string, Json>;

    /// The text of the no-account reply; it is never handed to a callback by itself.
    /// Never destroyed: a reply handled while the host exits may still read it.
    static inline const std::string& kNoAccountMessage =
        *new std::string("There is no account existing with the details mentioned by you.");

    /// What an accepted login asks the settings to keep.
    struct LoginSession {
        std::string accessToken;
        std::string userId;
        bool operator==(const LoginSession&) const = default;
    };
    /// An accepted reply that gives no access token or no text user id, and why, for the log.
    struct NoSession {
        std::string why;
        bool operator==(const NoSession&) const = default;
    };
    /// An accepted login, the no-account reply dictionary, or an accepted reply without a session.
    using LoginGrant = std::variant<LoginSession, Json, NoSession>;

    // ---- login and session ----

    /// Logs the customer in. On acceptance the settings receive the access token, the user id,
    /// the user name as given, the password (its "&" written "%26", in memory only) and the
    /// logged-in flag, then successMessage receives "success". The no-account reply goes to
    /// successMessage as the reply dictionary; any other refusal to failureMessage with the
    /// server's "Message" or SERVER_ERROR. An accepted reply that gives no usable session (see
    /// the class comment), or whose values the settings could not all store, fails with
    /// SERVER_ERROR and writes no session value: the session is written all or nothing. Every
    /// usable reply refreshes "LoginDate". A user name that the settings could not store (not
    /// UTF-8, a NUL) fails with SERVER_ERROR without sending.
    void loginWithEmailId(const std::string& username, const std::string& password,
                          Callback<MessageOrReply> successMessage, Callback<std::string> failureMessage);

    /// Asks whether the stored access token is still valid. successMessage receives the server's
    /// "SessionValid" text, or "false"; failureMessage "false" (code 1004 without "SessionValid"),
    /// the server's "Message" or SERVER_ERROR. Refreshes "LoginDate" on every usable reply.
    void validateToken(Callback<std::string> successMessage, Callback<std::string> failureMessage);

    /// Tells the server that the customer logs out. successMessage receives "success";
    /// failureMessage the server's "Message", SERVER_ERROR, or the no-account reply dictionary.
    /// Refreshes "LoginDate"; the stored session stays (see the class comment).
    void callLogout(Callback<std::string> successMessage, Callback<MessageOrReply> failureMessage);

    /// Creates an account. On acceptance (code 1004, or the message "Success") the password is
    /// kept as given and successMessage receives "success"; else failureMessage receives the
    /// server's "Message" or SERVER_ERROR. `dob` is not sent. Refreshes "LoginDate".
    void registerUserWithEmail(const std::string& firstName, const std::string& lastName, const std::string& email,
                               const std::string& mobileNo, const std::string& password, const std::string& dob,
                               const std::string& gender, const std::string& userName,
                               Callback<std::string> successMessage, Callback<std::string> failureMessage);

    /// Sets a new password with a one-time password. The request carries the OTP token stored
    /// by the send-OTP request; `otpToken` is not used. successMessage receives "success" or the
    /// no-account reply dictionary; failureMessage the server's "Message" or SERVER_ERROR.
    /// Refreshes "LoginDate"; stores nothing else.
    void verifyOTP(const std::string& username, const std::string& password, const std::string& otp,
                   const std::string& otpToken, Callback<MessageOrReply> successMessage,
                   Callback<std::string> failureMessage);

    /// Looks a customer up by user name (the mobile number). successMessage receives a fixed text
    /// for an account that is not approved or is locked, else the server's "Message" (code 1009
    /// included); failureMessage the server's "Message" or SERVER_ERROR.
    void searchCustomer(const std::string& username, Callback<std::string> successMessage,
                        Callback<std::string> failureMessage);

    // ---- passwords ----

    /// Sets a new password for the stored user. On code 1004 the password is kept as given and
    /// successMessage receives the server's "Message"; the no-account reply goes to
    /// successMessage as the reply dictionary; failureMessage receives the server's "Message" or
    /// SERVER_ERROR. `username` is not used. Refreshes "LoginDate".
    void changePassword(const std::string& username, const std::string& password,
                        Callback<MessageOrReply> successMessage, Callback<std::string> failureMessage);

    /// Starts a password reset for the account with this user name; the server's "Message" goes
    /// to successMessage (code 1004) or failureMessage (else SERVER_ERROR).
    void forgotPasswordWithEmail(const std::string& email, Callback<std::string> successMessage,
                                 Callback<std::string> failureMessage);

    /// Asks for a password reset of the stored user; answered like forgotPasswordWithEmail.
    void resetPasswordService(Callback<std::string> successMessage, Callback<std::string> failureMessage);

    // ---- profile ----

    /// Reads the stored user's profile; on success the settings keep it (and its mobile number
    /// under "Mobile") before successMessage receives it. failureMessage receives the server's
    /// "Message" or SERVER_ERROR, and the settings stay as they were.
    void getUserProfile(Callback<Ref<UserProfileBO>> successMessage, Callback<std::string> failureMessage);

    /// Sends an edited profile; the server's "Message" goes to successMessage (code 1004) or
    /// failureMessage (else SERVER_ERROR). The stored profile is not changed.
    void editUserProfileWithObject(const UserProfileBO& profile, Callback<std::string> successMessage,
                                   Callback<std::string> failureMessage);

    // ---- addresses, forms and leads ----

    /// Lists the stored user's shipping addresses: successMessage receives them in the server's
    /// order (none when the server's list is missing or holds anything but objects);
    /// failureMessage the server's "Message" (code 1009: even when empty) or SERVER_ERROR.
    void getAllShippingAddress(Callback<std::vector<Ref<ShipingAddressBO>>> successMessage,
                               Callback<std::string> failureMessage);
    /// Deletes one of the stored user's shipping addresses; the server's "Message" goes to
    /// successMessage (code 1004) or failureMessage (else SERVER_ERROR). An id of "." or ".."
    /// fails without sending.
    void deleteAddressWithAddressId(const std::string& AddressId, Callback<std::string> successMessage,
                                    Callback<std::string> failureMessage);
    /// Saves a shipping address: the server's "countrycode", "citycode" and "mobileno" take the
    /// record's countryId, cityId and phoneno. successMessage receives "Successful";
    /// failureMessage the server's "Message" or SERVER_ERROR. Refreshes "LoginDate".
    void saveAddress(const ShipingAddressBO& bo, Callback<std::string> successMessage,
                     Callback<std::string> failureMessage);
    /// Sends the contact form. successMessage receives a fixed thank-you text; failureMessage
    /// the server's "Message" or SERVER_ERROR.
    void contactUs(const std::string& name, const std::string& email, const std::string& phoneNum,
                   const std::string& message, Callback<std::string> successMessage,
                   Callback<std::string> failureMessage);
    /// Sends a review as a lead of the stored user. successMessage receives a fixed thank-you
    /// text (code 1004, or the message "Success"); failureMessage the server's "Message" or
    /// SERVER_ERROR. Refreshes "LoginDate".
    void submitReviewWithComment(const std::string& email, std::int64_t rating, const std::string& strComment,
                                 const std::string& strCallActionID, Callback<std::string> successMessage,
                                 Callback<std::string> failureMessage);
    /// Sends a prescription lead of the stored user for an uploaded prescription, with the
    /// patient's details from `selectedAddr` and the country code from the settings. The action
    /// id is the merchant's "ps_upload_action_id" configuration value, else
    /// `prescrption_uploadId`. The server's "Message" goes to successMessage (code 1004) or
    /// failureMessage (else SERVER_ERROR).
    void callPrescriptionCreateLead(const std::string& Url, const ShipingAddressBO& selectedAddr,
                                    const std::string& strStateName, const std::string& prescrption_uploadId,
                                    Callback<std::string> successMessage, Callback<std::string> failureMessage);

    // ---- reply mapping: pure, reads nothing and writes nothing ----

    /// The reply that four operations share: "messageCode" and "Message" must both be text;
    /// code 1004 succeeds with the message (even empty), any other with the message or
    /// SERVER_ERROR.
    static customer_reply::Answer<std::string> mapPlainMessageReply(const Json& reply);
    static customer_reply::Answer<LoginGrant> mapLoginReply(const Json& reply);
    static customer_reply::Answer<std::string> mapValidateTokenReply(const Json& reply);
    static customer_reply::Answer<std::string, MessageOrReply> mapLogoutReply(const Json& reply);
    /// Success means the password is to be kept.
    static customer_reply::Answer<std::string> mapRegistrationReply(const Json& reply);
    static customer_reply::Answer<MessageOrReply> mapVerifyOTPReply(const Json& reply);
    static customer_reply::Answer<std::string> mapSearchReply(const Json& reply);
    /// A text success (code 1004) means the password is to be kept; the dictionary does not.
    static customer_reply::Answer<MessageOrReply> mapChangePasswordReply(const Json& reply);
    static customer_reply::Answer<Ref<UserProfileBO>> mapProfileReply(const Json& reply);
    static customer_reply::Answer<std::vector<Ref<ShipingAddressBO>>> mapShippingAddressReply(const Json& reply);
    static customer_reply::Answer<std::string> mapSaveAddressReply(const Json& reply);
    static customer_reply::Answer<std::string> mapContactReply(const Json& reply);
    static customer_reply::Answer<std::string> mapReviewReply(const Json& reply);

    // ---- request documents ----

    /// The registration's "InputData", ready for the form: the user name and the password
    /// written as credentials (BaseBL::credentialValue), every other value as data
    /// (BaseBL::formValue); nullopt when a value is not UTF-8.
    static std::optional<std::string> registrationDocument(const std::string& merchantId, const std::string& firstName,
                                                           const std::string& lastName, const std::string& email,
                                                           const std::string& mobileNo, const std::string& password,
                                                           const std::string& gender, const std::string& userName);
    /// The profile document before it is percent-encoded; nullopt when a value is not UTF-8.
    static std::optional<std::string> profileDocument(const std::string& merchantId, const UserProfileBO& profile);
    /// The saved address's document before it is form-encoded; nullopt when a value is not UTF-8.
    static std::optional<std::string> addressDocument(const ShipingAddressBO& bo);
    /// The prescription lead's document before it is form-encoded; nullopt when a value is not
    /// UTF-8.
    static std::optional<std::string> prescriptionDocument(const std::string& actionId, const std::string& Url,
                                                           const ShipingAddressBO& selectedAddr,
                                                           const std::string& strStateName,
                                                           const std::string& countryCode);
};

}  // namespace vantorell
