#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantorell/BusinessLayer/BusinessLogic/ParserDelegate.hpp"
#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Types.hpp"

namespace vantorell {

class CartItemBO;
class CategoryBO;
class CoreDataAccessLayer;

/// The base of every service: the shared device store, the host's optional delegate, the fixed
/// failure text, and the text, query and JSON helpers that services build requests and read
/// replies with.
///
/// A reply arrives after the call has returned, perhaps after the host has destroyed the service;
/// so a service's reply handler captures what it needs by value (its callbacks, `data_layer`,
/// `callBack`) and never the service itself. The helpers that need no service are static for the
/// same reason.
class BaseBL {
public:
    /// Text pairs in the order they were added, so that queries and form bodies come out the same
    /// on every run.
    using TextPairs = std::vector<std::pair<std::string, std::string>>;

    /// The failure text that services hand to the host when a reply is missing or unusable.
    /// Never destroyed, so that a reply handled while the process exits can still hand it over.
    static inline const std::string& SERVER_ERROR = *new std::string("Server not responding.\nPlease try after some time.");

    BaseBL();
    virtual ~BaseBL() = default;
    BaseBL(const BaseBL&) = delete;
    BaseBL& operator=(const BaseBL&) = delete;

    /// The process's device store (never destroyed, so a late reply may use it).
    CoreDataAccessLayer* data_layer;
    /// The host's delegate: empty unless the host stores one (`service.callBack->store(d)`).
    std::shared_ptr<ParserDelegateSlot> callBack = std::make_shared<ParserDelegateSlot>();

    /// A sequence number for a new line under `parentID`, worked out from the parent ids
    /// ("<parent>_<number>") of the server cart's lines: only the run of `parentID` lines at the
    /// end of the list of distinct parent ids counts, so a list that ends with another parent
    /// gives 0. A number that is not decimal counts as 0.
    static std::int64_t getSupportIdWithArray(const std::vector<Ref<CartItemBO>>& arr, std::string_view parentID);

    /// Replaces the stored category menu with `arr`, on the calling thread (the store is safe to
    /// use from any thread); a caller that wants it on the main queue runs it there itself.
    void saveCategoriesInDb(const std::vector<Ref<CategoryBO>>& arr);

    /// "key=value" pairs joined by "&", nothing escaped (callers escape values first where
    /// needed); no pairs give "".
    static std::string convertDictionaryToString(const TextPairs& dict);

    /// The JSON object that the text holds; nullopt when the text is not JSON (which is logged as
    /// "Something went wrong") or its top level is not an object.
    static std::optional<Json> convertStringToDictionary(std::string_view text);

    /// Percent-encodes every character outside the URL-path set, then "&" as "%26", so the result
    /// can stand as one query value.
    static std::string encodeSpecialCharactersManually(std::string_view text);

    /// Escapes & > < " ' as XML entities, for free text placed in a service's input data.
    static std::string convertSpecialCharactersFromStringForAddress(std::string_view text);

    /// Turns "%26", "&amp;", "%3E", "%3C", "&quot;" and "&apos;" back into their characters. This is
    /// deliberately not the reverse of the escaping above: "&gt;" and "&lt;" stay, and only
    /// upper-case escapes are matched.
    static std::string convertStringFromSpecialCharacters(std::string_view strParam);

    // ---- what the services' requests and replies share ----

    /// A query value from outside (host argument, stored value, value from a reply),
    /// percent-encoded once so that it can add no query pair or fragment and a server reads it
    /// back as it was: "&", "=", "#", "%", "+", blanks and non-ASCII are encoded; letters, digits
    /// and "," "/" ":" stay.
    static std::string queryValue(std::string_view value);
    /// A path segment from outside, percent-encoded once so that it can add no segment: "/",
    /// "?", "#", "%", blanks and non-ASCII are encoded, and a segment of "." or ".." is written
    /// with encoded dots so that it cannot stand for another level.
    static std::string pathSegment(std::string_view value);
    /// A form value from outside, written so that the server's form decoder ("+" read as a blank,
    /// "%hh" decoded) gives back exactly the text: "%" as "%25" first, then "+" as "%2B" and "&"
    /// as "%26", which also keeps the value from adding a field. Applied once, to the raw value.
    static std::string formValue(std::string_view value);
    /// A credential (user name, password, OTP code) in a form, with only "&" written as "%26".
    /// Deliberately not formValue: the accounts on the server were made by the merchant's other
    /// clients with exactly these bytes, so a "+" or "%" written any other way would no longer
    /// match what the server holds and would lock the customer out.
    static std::string credentialValue(std::string_view value);
    /// A form value that the operation has already percent-encoded itself (see
    /// encodeSpecialCharactersManually), with its "+" written as "%2B" so that the server's form
    /// decoder does not read it as a blank. Its escapes stay as they are.
    static std::string encodedFormValue(std::string_view encoded);
    /// A value as a JSON string literal, quotes included, for a document that a service lays out
    /// itself: only a backslash, a double quote and control characters are escaped; nullopt when
    /// the value is not valid UTF-8 (the operation then fails without sending).
    static std::optional<std::string> jsonText(std::string_view value);
    /// True when the message contains `word` (case-sensitive), unless it contains "unsuccessful"
    /// in any letter case.
    static bool messageSaysSuccess(std::string_view message, std::string_view word = "success");
    /// The reply's "Message" when it is non-empty text, else SERVER_ERROR.
    static std::string messageOrServerError(const Json& reply);
    /// Calls `failureMessage` with SERVER_ERROR on a library thread, never on the caller's: for an
    /// operation that fails before anything is sent (an entry point that another part of the
    /// library has not filled yet).
    static void failWithoutSending(Callback<std::string> failureMessage);
    /// The same for an operation that fails for a reason the host can put right (no user id or
    /// profile stored, an argument that is null, not UTF-8 or not in its format): also logs a
    /// Warning naming the operation and what is wrong, "<operation> fails without sending:
    /// <what is wrong>", since the host hears only SERVER_ERROR. `whatIsWrong` never quotes a
    /// secret (a password, a token, a signed address).
    static void failWithoutSending(std::string_view operation, std::string_view whatIsWrong,
                                   Callback<std::string> failureMessage);
    /// What the operations that act for the stored user lack before login.
    static constexpr std::string_view kNoUserId = "no usable user id is stored (log in first)";
    /// Runs the task on a library thread, never on the caller's.
    static void runLater(std::function<void()> task);
};

}  // namespace vantorell
