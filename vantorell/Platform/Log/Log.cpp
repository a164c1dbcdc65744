#include "vantorell/Platform/Log/Log.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <atomic>
#include <bit>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "vantorell/Platform/Log/JsonLogDump.hpp"
#include "vantorell/Platform/Log/ReceivedJsonPlaces.hpp"
#include "vantorell/Platform/Log/SecretValueMask.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {
namespace {

// Never destroyed, so that lines written by late replies during exit still find a sink.
struct LogState {
    std::mutex sinkMutex;                 // guards the sink pointer
    std::recursive_mutex writeMutex;      // one line at a time; a sink may itself log
    std::shared_ptr<const Log::Sink> sink;
    std::atomic<LogLevel> level{LogLevel::Info};
};

LogState& state() {
    static auto* instance = new LogState;
    return *instance;
}

std::string_view levelName(LogLevel level) {
    switch (level) {
        case LogLevel::Debug: return "debug";
        case LogLevel::Info: return "info";
        case LogLevel::Warning: return "warning";
        case LogLevel::Error: return "error";
        case LogLevel::Off: break;
    }
    return "off";
}

// Each line says whose it is and how much it matters, since it lands among the host's own lines.
void writeToStandardError(LogLevel level, const std::string& line) {
    std::string text = "vantorell ";
    text += levelName(level);
    text += ": ";
    text += line;
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

constexpr std::array<std::string_view, 7> kSecretParts = {
    "token", "password", "passwd", "otp", "secret", "signature", "authorization"};
// Names that hold secrets only as whole names: "sig" is the signature of a signed storage
// address ("...&sp=cw&sig=..."), while "design" or "signup" are not.
constexpr std::array<std::string_view, 4> kSecretNames = {"pin", "cvv", "pwd", "sig"};
// Names that hold a secret part but name no secret: a signed request's algorithm, which a host
// checking its signatures needs to see.
constexpr std::array<std::string_view, 1> kPlainNames = {"oauth_signature_method"};

constexpr char lowercased(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `text` in ASCII lower case is `lowercase`.
constexpr bool equalsLowercase(std::string_view text, std::string_view lowercase) {
    if (text.size() != lowercase.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (lowercased(text[i]) != lowercase[i]) return false;
    }
    return true;
}

// For each byte (in either case), the secret parts whose `position`th byte it is.
constexpr std::array<unsigned, 256> partsWithByteAt(std::size_t position) {
    std::array<unsigned, 256> parts{};
    for (std::size_t i = 0; i < kSecretParts.size(); ++i) {
        const char byte = kSecretParts[i][position];
        parts[static_cast<unsigned char>(byte)] |= 1U << i;
        parts[static_cast<unsigned char>(byte - 'a' + 'A')] |= 1U << i;
    }
    return parts;
}

// For each byte, the secret parts that it begins (a bit for each of kSecretParts), so that most
// bytes of a name are passed over at once.
constexpr std::array<unsigned, 256> kPartsBegunBy = partsWithByteAt(0);

// For each byte, the secret parts whose second byte it is: a place where a part's first byte
// stands but not its second (the "t" of "Title", the "p" of "ProductId") is passed over too.
static_assert(std::all_of(kSecretParts.begin(), kSecretParts.end(), [](std::string_view part) {
    return part.size() >= 2 && std::all_of(part.begin(), part.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}));
constexpr std::array<unsigned, 256> kPartsContinuedBy = partsWithByteAt(1);

constexpr std::size_t kLongestSecretName = std::max_element(kSecretNames.begin(), kSecretNames.end(), [](auto a, auto b) {
                                               return a.size() < b.size();
                                           })->size();

bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.';
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The byte that a valid "%XX" escape at `i` stands for.
std::optional<char> escapedByteAt(std::string_view text, std::size_t i) {
    unsigned char byte = 0;
    const char* digits = text.data() + i + 1;
    if (text[i] != '%' || i + 3 > text.size() || std::from_chars(digits, digits + 2, byte, 16).ptr != digits + 2) {
        return std::nullopt;
    }
    return static_cast<char>(byte);
}

// Free text with its percent-escapes decoded ("AccessToken%3Dabc" reads "AccessToken=abc"),
// whatever bytes they give.
std::string percentDecodedBytes(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto escaped = escapedByteAt(text, i);
        bytes.push_back(escaped.value_or(text[i]));
        i += escaped ? 3 : 1;
    }
    return bytes;
}

// Where a place in the decoded text starts in the original, found by walking both forward, so
// that a secret found in the decoded text is masked in the original. Places are asked for in
// increasing order.
class OriginalPlace {
public:
    explicit OriginalPlace(std::string_view original) : original_(original) {}
    std::size_t of(std::size_t decodedPlace) {
        for (; decoded_ < decodedPlace; ++decoded_) place_ += escapedByteAt(original_, place_) ? 3 : 1;
        return place_;
    }

private:
    std::string_view original_;
    std::size_t decoded_ = 0;
    std::size_t place_ = 0;
};

// The end of a value in free text: "name=value" values stop at the next separator,
// "name: value" values (header style) run to the end of the line.
std::size_t valueEnd(std::string_view text, std::size_t start, char assignment) {
    const std::string_view stops = assignment == '=' ? "&,; \t\r\n\"'}" : "\r\n,;&\"}";
    const std::size_t end = text.find_first_of(stops, start);
    return end == std::string_view::npos ? text.size() : end;
}

// The end of a quoted value: its closing quote, or the end of the text when the quote is left
// open (a cut-off reply), so that nothing of it shows. An escaped quote does not close it.
std::size_t quotedValueEnd(std::string_view text, std::size_t openingQuote) {
    for (std::size_t k = openingQuote + 1; k < text.size(); ++k) {
        if (text[k] == '\\') {
            ++k;
        } else if (text[k] == text[openingQuote]) {
            return k;
        }
    }
    return text.size();
}

// Where a value stands in a text: [first, second).
using Span = SecretValueMask::Place;

// Where the values of "name=value" and "name: value" pairs with a secret name stand (quoted
// names and values too, blanks and line breaks around the sign allowed), quotes excluded.
std::vector<Span> secretValues(std::string_view text) {
    std::vector<Span> spans;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isNameCharacter(text[i])) {
            ++i;
            continue;
        }
        std::size_t nameEnd = i;
        while (nameEnd < text.size() && isNameCharacter(text[nameEnd])) ++nameEnd;
        const std::string_view name = text.substr(i, nameEnd - i);
        i = nameEnd;
        std::size_t cursor = nameEnd;
        if (cursor < text.size() && (text[cursor] == '"' || text[cursor] == '\'')) ++cursor;
        while (cursor < text.size() && isBlank(text[cursor])) ++cursor;
        const bool assigned = cursor < text.size() && (text[cursor] == '=' || text[cursor] == ':');
        if (!assigned || !Log::isSecretName(name)) continue;
        // "Authorization=Basic abc" holds its credentials after a blank: take the whole line.
        const bool headerStyle = asciiLowercase(name).find("authorization") != std::string::npos;
        const char assignment = headerStyle ? ':' : text[cursor];
        std::size_t valueStart = cursor + 1;
        while (valueStart < text.size() && isBlank(text[valueStart])) ++valueStart;
        if (valueStart < text.size() && (text[valueStart] == '"' || text[valueStart] == '\'')) {
            const std::size_t closingQuote = quotedValueEnd(text, valueStart);
            spans.push_back({valueStart + 1, closingQuote});
            i = std::min(closingQuote + 1, text.size());
        } else {
            const std::size_t end = valueEnd(text, valueStart, assignment);
            spans.push_back({valueStart, end});
            i = end;
        }
    }
    return spans;
}

// True when `text` holds "=", ":" or "%", read eight bytes at a time.
bool holdsASign(std::string_view text) {
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        const std::uint64_t word = eightBytesAt(text, at);
        if ((bytesEqualTo(word, '=') | bytesEqualTo(word, ':') | bytesEqualTo(word, '%')) != 0) return true;
    }
    return std::any_of(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), [](char c) { return c == '=' || c == ':' || c == '%'; });
}

// Where the values of "name=value" and "name: value" secrets stand in text that is not JSON,
// whether written plainly or percent-encoded, in the text as it is.
std::vector<Span> freeTextSecretValues(std::string_view text) {
    // Most texts of a reply hold no sign at all, written or escaped: nothing to look at in them.
    if (!holdsASign(text)) return {};
    const bool escaped = text.find('%') != std::string_view::npos;
    const std::string decoded = escaped ? percentDecodedBytes(text) : std::string();
    OriginalPlace original(text);
    std::vector<Span> spans;
    for (const Span& span : secretValues(escaped ? std::string_view(decoded) : text)) {
        spans.push_back({original.of(span.first), original.of(span.second)});
    }
    return spans;
}

// Masks "name=value" and "name: value" secrets in text that is not JSON, whether written plainly
// or percent-encoded, and the known secrets wherever they stand.
std::string maskFreeText(std::string_view text, const SecretValueMask* knownSecrets) {
    std::vector<Span> spans = freeTextSecretValues(text);
    if (knownSecrets) {
        const auto places = knownSecrets->placesIn(text);
        spans.insert(spans.end(), places.begin(), places.end());
    }
    return SecretValueMask::masked(text, SecretValueMask::joined(std::move(spans)));
}

Json maskedJsonValue(const Json& value) {
    if (value.is_null()) return value;
    if (value.is_string()) return Log::mask(value.get_ref<const Json::string_t&>());
    return Log::mask("*");
}

// Compared without a copy unless the length fits: each member of a wide object is asked.
bool isValueMember(std::string_view name) { return name.size() == 5 && asciiLowercase(name) == "value"; }

bool isNameMember(std::string_view name) { return name.size() == 4 && asciiLowercase(name) == "name"; }

// An object that carries a secret as a name/value pair under another name than `besidesName`.
bool namesSecretValueBesides(const Json& object, std::string_view besidesName) {
    if (besidesName.empty()) return Log::holdsSecretPair(object);
    for (const auto& [name, member] : object.get_ref<const Json::object_t&>()) {
        if (member.is_string() && isNameMember(name)) {
            const auto& text = member.get_ref<const Json::string_t&>();
            if (Log::isSecretName(text) && asciiLowercase(text) != besidesName) return true;
        }
    }
    return false;
}

// `besidesName` in lower case.
void collectNamedSecrets(const Json& value, bool named, std::string_view besidesName, const Log::TextBounds& bounds,
                         std::vector<std::string>& secrets) {
    if (secrets.size() >= bounds.most) return;
    if (value.is_string()) {
        const auto& text = value.get_ref<const Json::string_t&>();
        if (named && text.size() >= bounds.shortest && text.size() <= bounds.longest) secrets.push_back(text);
    } else if (value.is_array()) {
        for (const Json& element : value) collectNamedSecrets(element, named, besidesName, bounds, secrets);
    } else if (value.is_object()) {
        // The members of an object under a secret name say by their own names what they hold
        // ({"Token":{"AccessToken":"...","UserId":"..."}}).
        const bool holdsNamedSecret = namesSecretValueBesides(value, besidesName);
        for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
            const bool secretName = Log::isSecretName(name) && (besidesName.empty() || asciiLowercase(name) != besidesName);
            collectNamedSecrets(member, secretName || (holdsNamedSecret && isValueMember(name)), besidesName, bounds, secrets);
        }
    }
}

// appendMaskedJson for a value parsed from `received`, the dump written up to `budget` bytes and
// shown up to `mostShown`; Nothing, with nothing appended, where a known secret stands in what
// was received where the dump may write it otherwise (ReceivedJsonPlaces).
Log::ReplyShown appendMaskedReceived(std::string& line, std::string_view received, const Json& value,
                                     const SecretValueMask& knownSecrets, std::size_t budget, std::size_t mostShown) {
    const JsonLogDump dump(value, budget, mostShown);
    const auto knownPlaces = ReceivedJsonPlaces(received, dump.text(), knownSecrets).placesInDump();
    if (!knownPlaces) return Log::ReplyShown::Nothing;
    return dump.appendMasked(line, *knownPlaces) ? Log::ReplyShown::Whole : Log::ReplyShown::Head;
}

}  // namespace

void Log::setSink(Sink sink) {
    auto replacement = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::lock_guard lock(state().sinkMutex);
    state().sink = std::move(replacement);
}

void Log::setLevel(LogLevel level) { state().level.store(level); }

LogLevel Log::level() { return state().level.load(); }

void Log::write(LogLevel level, std::string_view line) {
    if (level == LogLevel::Off || level < Log::level()) return;
    write(level, std::string(line));
}

void Log::write(LogLevel level, std::string&& line) {
    if (level == LogLevel::Off || level < Log::level()) return;
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(state().sinkMutex);
        sink = state().sink;
    }
    std::lock_guard lock(state().writeMutex);
    try {
        if (sink) {
            (*sink)(level, line);
        } else {
            writeToStandardError(level, line);
        }
    } catch (...) {
        // A failing sink must not take the caller down with it: the line is lost, nothing else.
    }
}

std::string Log::mask(std::string_view secret) { return secret.empty() ? "" : "<masked>"; }

bool Log::isSecretName(std::string_view name) {
    // Asked for every member name of every reply that a Debug line shows: the name is read in
    // place, and only the secret parts that its byte and the next begin are compared at each
    // place.
    for (std::size_t at = 0; at + 1 < name.size(); ++at) {
        unsigned parts = kPartsBegunBy[static_cast<unsigned char>(name[at])] & kPartsContinuedBy[static_cast<unsigned char>(name[at + 1])];
        for (; parts != 0; parts &= parts - 1) {
            const std::string_view part = kSecretParts[static_cast<std::size_t>(std::countr_zero(parts))];
            if (part.size() <= name.size() - at && equalsLowercase(name.substr(at, part.size()), part)) {
                return std::none_of(kPlainNames.begin(), kPlainNames.end(),
                                    [name](std::string_view plain) { return equalsLowercase(name, plain); });
            }
        }
    }
    return name.size() <= kLongestSecretName &&
           std::any_of(kSecretNames.begin(), kSecretNames.end(), [name](std::string_view exact) { return equalsLowercase(name, exact); });
}

bool Log::isMaskedByName(std::string_view memberName, bool inSecretPair) {
    return isSecretName(memberName) || (inSecretPair && isValueMember(memberName));
}

bool Log::holdsSecretPair(const Json& object) {
    for (const auto& [name, member] : object.get_ref<const Json::object_t&>()) {
        if (member.is_string() && isNameMember(name) && isSecretName(member.get_ref<const Json::string_t&>())) {
            return true;
        }
    }
    return false;
}

std::vector<std::pair<std::size_t, std::size_t>> Log::secretValuePlaces(std::string_view text) {
    return freeTextSecretValues(text);
}

Json Log::maskJson(const Json& value, const SecretValueMask* knownSecrets) {
    if (value.is_array()) {
        Json masked = Json::array();
        auto& elements = masked.get_ref<Json::array_t&>();
        elements.reserve(value.size());
        for (const Json& element : value) elements.push_back(maskJson(element, knownSecrets));
        return masked;
    }
    if (value.is_string()) return maskFreeText(value.get_ref<const Json::string_t&>(), knownSecrets);
    if (!value.is_object()) return value;
    const bool secretPair = holdsSecretPair(value);
    // Appended to the list underneath the object: its keys are already unique, and a search for
    // each of them would make a wide object cost the square of its keys.
    Json masked = Json::object();
    auto& members = masked.get_ref<Json::object_t&>();
    members.reserve(value.size());
    for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
        static_cast<Json::object_t::Container&>(members).emplace_back(
            knownSecrets ? knownSecrets->maskIn(name) : name,
            isMaskedByName(name, secretPair) ? maskedJsonValue(member) : maskJson(member, knownSecrets));
    }
    return masked;
}

std::vector<std::string> Log::namedSecrets(const Json& value, std::string_view besidesName) {
    return namedSecrets(value, besidesName, TextBounds{});
}

std::vector<std::string> Log::namedSecrets(const Json& value, std::string_view besidesName, const TextBounds& bounds) {
    std::vector<std::string> secrets;
    collectNamedSecrets(value, false, asciiLowercase(besidesName), bounds, secrets);
    return secrets;
}

bool Log::appendMaskedJson(std::string& line, const Json& value, const SecretValueMask* knownSecrets,
                           std::size_t mostShown, std::size_t longestKnownForm) {
    // Written as far as a known secret that starts in what shows may reach.
    const std::size_t budget = mostShown > std::string::npos - longestKnownForm ? std::string::npos : mostShown + longestKnownForm;
    const JsonLogDump dump(value, budget, mostShown);
    return dump.appendMasked(line, knownSecrets ? knownSecrets->placesIn(dump.text()) : std::vector<Span>());
}

Log::ReplyShown Log::appendMaskedReply(std::string& line, std::string_view received, const Json& value,
                                       const SecretValueMask& knownSecrets, std::size_t mostShown) {
    const std::size_t longest = knownSecrets.longestForm();
    const std::size_t budget = mostShown > std::string::npos - longest ? std::string::npos : mostShown + longest;
    return appendMaskedReceived(line, received, value, knownSecrets, budget, mostShown);
}

std::size_t Log::cutPlace(std::string_view line, std::size_t most) {
    if (most >= line.size()) return line.size();
    std::size_t end = most;  // the first byte left out
    // A stand-in is never cut: the cut falls before it.
    static const auto* standIn = new std::string(mask("*"));  // never destroyed: late replies may log at exit
    for (std::size_t back = 1; back < standIn->size() && back <= end; ++back) {
        if (line.substr(end - back, standIn->size()) == *standIn) {
            end -= back;
            break;
        }
    }
    while (end > 0 && isUtf8Continuation(static_cast<unsigned char>(line[end]))) --end;
    // The nearest "\" that starts an escape (one after an even run of them): "\uXXXX" or two bytes.
    for (std::size_t at = end; at > 0 && end - at < 6;) {
        if (line[--at] != '\\') continue;
        std::size_t run = at;
        while (run > 0 && line[run - 1] == '\\') --run;
        if ((at - run) % 2 != 0) continue;
        const std::size_t length = at + 1 < line.size() && line[at + 1] == 'u' ? 6 : 2;
        return at + length > end ? at : end;
    }
    for (std::size_t back = 1; back <= 2 && back <= end; ++back) {
        if (line[end - back] == '%') return end - back;
    }
    return end;
}

std::string Log::maskJsonText(std::string_view text, const SecretValueMask* knownSecrets) {
    const JsonParseResult parsed = parseJson(text);
    if (parsed.outcome == JsonParseOutcome::NotJson) return maskFreeText(text, knownSecrets);
    std::string masked;
    appendMaskedJson(masked, parsed.value, knownSecrets);
    return masked;
}

std::string Log::maskJsonText(std::string_view text, const SecretValueMask& knownSecrets, bool& shownMasked) {
    shownMasked = true;
    const JsonParseResult parsed = parseJson(text);
    if (parsed.outcome == JsonParseOutcome::NotJson) return maskFreeText(text, &knownSecrets);
    std::string masked;
    shownMasked = appendMaskedReceived(masked, text, parsed.value, knownSecrets, std::string::npos, std::string::npos) !=
                  Log::ReplyShown::Nothing;
    return masked;
}

std::string Log::maskForm(std::string_view form, const SecretValueMask* knownSecrets) {
    // A whole URL keeps everything up to its query as it is.
    std::size_t queryStart = 0;
    const std::size_t question = form.find('?');
    if (question != std::string_view::npos && form.substr(0, question).find('=') == std::string_view::npos) {
        queryStart = question + 1;
    }
    // One pass finds the known secrets in the whole of it, the path too; no pair is cut inside one.
    const std::vector<SecretValueMask::Place> places = knownSecrets ? knownSecrets->placesIn(form) : std::vector<SecretValueMask::Place>();
    std::vector<Span> spans;
    const auto addFreeText = [&](std::size_t begin, std::size_t end) {
        for (const Span& span : freeTextSecretValues(form.substr(begin, end - begin))) {
            spans.push_back({begin + span.first, begin + span.second});
        }
    };
    for (std::size_t begin = queryStart;;) {
        const std::size_t end = SecretValueMask::firstOutside(form, '&', begin, form.size(), places);
        const std::size_t equals = SecretValueMask::firstOutside(form, '=', begin, end, places);
        if (equals == end) {
            addFreeText(begin, end);  // "AccessToken%3Dabc" holds its sign escaped
        } else {
            const std::string_view name = form.substr(begin, equals - begin);
            // The server reads the name decoded; a value may carry pairs of its own ("next=/a?token=x").
            if (name.find('%') == std::string_view::npos ? isSecretName(name)
                                                         : isSecretName(percentDecode(name).value_or(std::string(name)))) {
                spans.push_back({equals + 1, end});
            } else {
                addFreeText(equals + 1, end);
            }
        }
        if (end == form.size()) break;
        begin = end + 1;
    }
    spans.insert(spans.end(), places.begin(), places.end());
    return SecretValueMask::masked(form, SecretValueMask::joined(std::move(spans)));
}

}  // namespace vantorell::platform
