#include "vantorell/Platform/Log/SecretValueMask.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <utility>

#include "vantorell/Platform/Json.hpp"
#include "vantorell/Platform/Log/Log.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {
namespace {

// How many times over a secret may be JSON-escaped and still be found: the log line's own
// escaping and three levels of JSON held in texts.
constexpr int kJsonLevels = 4;

// True for a text that every JSON writer leaves as it is (printable ASCII, no quote or backslash),
// as most tokens and every base64 text: it needs no copy through a writer.
bool jsonWritesAsItIs(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~' && c != '"' && c != '\\'; });
}

// A text as it stands between the quotes of a JSON text, written as the log writes replies
// (bytes that are not UTF-8 replaced, as there).
std::string jsonEscaped(std::string_view text, bool asciiOnly) {
    if (jsonWritesAsItIs(text)) return std::string(text);
    if (!asciiOnly && isValidUtf8(text)) return dumpedText(text);  // as the writer would, without its copies
    const std::string quoted = Json(std::string(text)).dump(-1, ' ', asciiOnly, Json::error_handler_t::replace);
    return quoted.substr(1, quoted.size() - 2);
}

std::string minimalJson(std::string_view text) { return jsonEscaped(text, false); }

std::string solidusJson(std::string_view text) { return replaceAll(jsonEscaped(text, false), "/", "\\/"); }

std::string asciiJson(std::string_view text) { return jsonEscaped(text, true); }

// As PHP's json_encode writes texts by default: "\u" escapes in lower-case hex for what is not
// ASCII, and "\/" for "/".
std::string asciiSolidusJson(std::string_view text) { return replaceAll(jsonEscaped(text, true), "/", "\\/"); }

char upperHexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }

// As web serializers write texts: "\u" escapes in upper-case hex for what is not ASCII and for
// the characters that could close an HTML element or attribute.
std::string webJson(std::string_view text) {
    const std::string ascii = asciiJson(text);
    std::string out;
    out.reserve(ascii.size());
    for (std::size_t i = 0; i < ascii.size(); ++i) {
        const char c = ascii[i];
        if (c == '\\' && i + 1 < ascii.size()) {
            const char escaped = ascii[++i];
            if (escaped == '"') {
                out += "\\u0022";
            } else if (escaped == 'u') {
                out += "\\u";
                for (std::size_t k = i + 1; k < std::min(i + 5, ascii.size()); ++k) {
                    out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ascii[k]))));
                }
                i += 4;
            } else {
                out.push_back(c);
                out.push_back(escaped);
            }
        } else if (std::string_view("&'+<>`").find(c) != std::string_view::npos) {
            out += "\\u00";
            out.push_back(upperHexDigit(static_cast<unsigned char>(c) >> 4));
            out.push_back(upperHexDigit(static_cast<unsigned char>(c)));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// As an HTML form is sent (application/x-www-form-urlencoded): every byte but letters, digits and
// "*-._" percent-encoded, a blank as "+".
std::string htmlFormEncoded(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (letterOrDigit || std::string_view("*-._").find(c) != std::string_view::npos) {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(upperHexDigit(byte >> 4));
            out.push_back(upperHexDigit(byte));
        }
    }
    return out;
}

std::string lowerCaseEscapes(std::string_view encoded) {
    std::string out(encoded);
    for (std::size_t i = 0; i + 2 < out.size(); ++i) {
        if (out[i] != '%') continue;
        for (std::size_t k = i + 1; k <= i + 2; ++k) out[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[k])));
    }
    return out;
}

// The secret itself and the ways a URL, a query value, a path segment or an HTML form writes it.
std::vector<std::string> percentForms(std::string_view secret) {
    const std::string queryValue = percentEncode(secret, CharacterSet::UrlQueryValue);
    std::vector<std::string> forms = {
        std::string(secret),
        percentEncode(secret, CharacterSet::UrlQuery),
        percentEncode(secret, CharacterSet::UrlQuery, true),  // as the request's URL is encoded
        queryValue,
        replaceAll(queryValue, "%20", "+"),
        percentEncode(secret, CharacterSet::UrlPathSegment),
        percentEncode(secret, CharacterSet::Unreserved),
        htmlFormEncoded(secret),
    };
    const std::size_t upperCase = forms.size();
    for (std::size_t k = 1; k < upperCase; ++k) forms.push_back(lowerCaseEscapes(forms[k]));
    return forms;
}

// Every byte as "%" and two hex digits, letters and digits too.
std::string everyBytePercentEncoded(std::string_view text, const char* hexDigits) {
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back('%');
        out.push_back(hexDigits[byte >> 4]);
        out.push_back(hexDigits[byte & 0xF]);
    }
    return out;
}

void sortUnique(std::vector<std::string>& texts) {
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

std::string withoutPadding(std::string base64) {
    base64.erase(base64.find_last_not_of('=') + 1);
    return base64;
}

std::string urlSafe(std::string base64) {
    std::replace(base64.begin(), base64.end(), '+', '-');
    std::replace(base64.begin(), base64.end(), '/', '_');
    return base64;
}

// Where the first byte from `from` on stands that begins a form, or the line's end: most bytes
// of most lines begin none, and this loop, which holds everything in registers, passes them by.
std::size_t firstLeavingTheRoot(std::string_view line, std::size_t from, const std::array<int, 256>& fromRoot) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
    std::size_t at = from;
    while (at < line.size() && fromRoot[bytes[at]] == 0) ++at;
    return at;
}

// Adds each place where `form` stands in the line. memmem (a two-way search for a form of this
// length) takes time in proportion to what it reads, whatever the form; a form that repeats
// itself ("abab…ab") stands again at each period while the line repeats it as well, and that
// whole run is one place, so that each byte of the line is read a few times at most.
void addPlacesOf(std::string_view form, std::string_view line, std::vector<SecretValueMask::Place>& places) {
    std::size_t period = 0;  // worked out at the first place: most lines hold none
    for (std::size_t from = 0; from + form.size() <= line.size();) {
        const void* found = memmem(line.data() + from, line.size() - from, form.data(), form.size());
        if (found == nullptr) return;
        const auto begin = static_cast<std::size_t>(static_cast<const char*>(found) - line.data());
        if (period == 0) period = shortestPeriod(form);
        const std::size_t end = endOfRepetition(line, begin, form.size(), period);
        places.emplace_back(begin, end);
        from = end - form.size() + 1;  // a place that starts before it ends within this one
    }
}

}  // namespace

SecretValueMask::SecretValueMask() : nodes_(1) {}

SecretValueMask::SecretValueMask(const std::vector<std::string>& given) : nodes_(1) {
    // A sent secret and its decodings are often the same text.
    std::vector<std::string> texts = given;
    sortUnique(texts);
    std::vector<Secret> secrets;
    for (auto& text : texts) secrets.push_back({std::move(text), Secret::Forms::Sent});
    *this = ofSecrets(std::move(secrets));
}

SecretValueMask SecretValueMask::ofSecrets(std::vector<Secret> secrets, std::shared_ptr<const SecretValueMask> underneath) {
    std::vector<std::string> forms;
    for (auto& secret : secrets) {
        for (auto& form : secret.formsMade.empty() ? formsOf(secret) : std::move(secret.formsMade)) forms.push_back(std::move(form));
    }
    SecretValueMask mask;
    mask.addAll(std::move(forms), true);
    if (underneath && !underneath->empty()) mask.underneath_ = std::move(underneath);
    return mask;
}

SecretValueMask SecretValueMask::ofForms(std::vector<std::string> forms, std::shared_ptr<const SecretValueMask> underneath) {
    std::vector<Secret> secrets;
    for (auto& form : forms) secrets.push_back({std::move(form), Secret::Forms::AsItIs});
    return ofSecrets(std::move(secrets), std::move(underneath));
}

std::vector<std::string> SecretValueMask::formsOf(const Secret& secret) {
    switch (secret.forms) {
        case Secret::Forms::Sent: return formsOf(secret.text);
        case Secret::Forms::Stored: return storedFormsOf(secret.text);
        case Secret::Forms::Echoed: return echoFormsOf(secret.text);
        case Secret::Forms::Base64: return base64FormsOf(secret.text);
        case Secret::Forms::AsItIs: break;
    }
    return secret.text.empty() ? std::vector<std::string>() : std::vector<std::string>{secret.text};
}

std::size_t SecretValueMask::longestForm() const {
    return underneath_ ? std::max(longestForm_, underneath_->longestForm()) : longestForm_;
}

void SecretValueMask::addAll(std::vector<std::string> forms, bool anchored) {
    std::vector<std::string> anchoredForms;
    std::size_t length = 0;
    for (auto& form : forms) {
        longestForm_ = std::max(longestForm_, form.size());
        if (anchored && form.size() >= AnchoredFormSearch::kAnchorLength) {
            anchoredForms.push_back(std::move(form));
            form.clear();
        } else if (form.size() > kAllFormsUpTo) {
            longForms_.push_back(std::move(form));
            form.clear();
        }
        length += form.size();
    }
    sortUnique(anchoredForms);
    anchored_ = AnchoredFormSearch(std::move(anchoredForms));
    sortUnique(longForms_);
    nodes_.reserve(length + 1);  // at most a node a byte: the trie grows without being copied
    for (const auto& form : forms) {
        if (!form.empty()) add(form);
    }
    linkFailures();
}

std::vector<std::string> SecretValueMask::formsOf(std::string_view secret) {
    if (secret.size() > kAllFormsUpTo) return echoFormsOf(secret);
    std::vector<std::string> forms;
    if (secret.empty()) return forms;
    using Escape = std::string (*)(std::string_view);
    for (const auto& base : percentForms(secret)) {
        for (const Escape escape : {minimalJson, solidusJson, asciiJson, asciiSolidusJson, webJson}) {
            // The outermost level is the log line's own (minimal) escaping, or none.
            std::string text = base;
            for (int level = 0; level < kJsonLevels; ++level) {
                forms.push_back(text);
                forms.push_back(minimalJson(text));
                std::string escaped = escape(text);
                if (escaped == text) break;  // nothing to escape: every further level is the same
                text = std::move(escaped);
            }
        }
    }
    sortUnique(forms);
    return forms;
}

std::vector<std::string> SecretValueMask::storedFormsOf(std::string_view secret) {
    std::vector<std::string> forms = formsOf(secret);
    if (secret.empty()) return forms;
    for (auto& form : base64FormsOf(secret)) forms.push_back(std::move(form));
    if (secret.size() <= kAllFormsUpTo) {
        forms.push_back(everyBytePercentEncoded(secret, "0123456789ABCDEF"));
        forms.push_back(everyBytePercentEncoded(secret, "0123456789abcdef"));
    }
    sortUnique(forms);
    return forms;
}

std::vector<std::string> SecretValueMask::base64FormsOf(std::string_view text) {
    std::vector<std::string> forms;
    if (text.empty()) return forms;
    std::string standard = base64Encode(text);
    std::string urlSafeAlphabet = urlSafe(standard);
    std::vector<std::string> encodings;
    encodings.push_back(withoutPadding(standard));
    encodings.push_back(withoutPadding(urlSafeAlphabet));
    encodings.push_back(std::move(standard));
    encodings.push_back(std::move(urlSafeAlphabet));
    for (auto& encoded : encodings) {
        if (encoded.size() > kAllFormsUpTo) {
            forms.push_back(std::move(encoded));  // formsOf's one form of it: base64 has nothing to escape
        } else {
            for (auto& form : formsOf(encoded)) forms.push_back(std::move(form));
        }
    }
    sortUnique(forms);
    return forms;
}

std::vector<std::string> SecretValueMask::echoFormsOf(std::string_view text) {
    std::vector<std::string> forms;
    if (text.empty()) return forms;
    forms.emplace_back(text);
    if (jsonWritesAsItIs(text)) return forms;
    std::string escaped = minimalJson(text);
    std::string escapedTwice = minimalJson(escaped);
    forms.push_back(std::move(escaped));
    forms.push_back(std::move(escapedTwice));
    return forms;
}

void SecretValueMask::add(std::string_view form) {
    int node = 0;
    for (const char c : form) {
        const auto byte = static_cast<unsigned char>(c);
        int next = child(node, byte);
        if (next == 0) {
            next = static_cast<int>(nodes_.size());
            nodes_.push_back({.nextSibling = nodes_[node].firstChild, .byte = byte});
            nodes_[node].firstChild = next;
        }
        node = next;
    }
    nodes_[node].longestForm = std::max(nodes_[node].longestForm, form.size());
}

void SecretValueMask::linkFailures() {
    if (nodes_.size() == 1) return;  // nothing to find: the root leads nowhere (most requests' own mask)
    for (unsigned byte = 0; byte < fromRoot_.size(); ++byte) fromRoot_[byte] = child(0, static_cast<unsigned char>(byte));
    // Breadth first, so that the node a failure link leads to (shallower) is complete before it.
    std::deque<int> waiting;
    for (int next = nodes_[0].firstChild; next != 0; next = nodes_[next].nextSibling) waiting.push_back(next);
    while (!waiting.empty()) {
        const int node = waiting.front();
        waiting.pop_front();
        for (int next = nodes_[node].firstChild; next != 0; next = nodes_[next].nextSibling) {
            const int failure = step(nodes_[node].failure, nodes_[next].byte);
            nodes_[next].failure = failure;
            nodes_[next].longestForm = std::max(nodes_[next].longestForm, nodes_[failure].longestForm);
            waiting.push_back(next);
        }
    }
}

int SecretValueMask::child(int node, unsigned char byte) const {
    for (int next = nodes_[node].firstChild; next != 0; next = nodes_[next].nextSibling) {
        if (nodes_[next].byte == byte) return next;
    }
    return 0;
}

int SecretValueMask::step(int node, unsigned char byte) const {
    for (;;) {
        if (node == 0) return fromRoot_[byte];
        if (const int next = child(node, byte); next != 0) return next;
        node = nodes_[node].failure;
    }
}

std::string SecretValueMask::maskIn(std::string_view line) const { return masked(line, placesIn(line)); }

std::string SecretValueMask::masked(std::string_view line, const std::vector<Place>& places) {
    if (places.empty()) return std::string(line);
    std::string out;
    out.reserve(line.size());
    std::size_t copied = 0;
    for (const auto& [begin, end] : places) {
        out.append(line.substr(copied, begin - copied));
        out.append(Log::mask(line.substr(begin, end - begin)));
        copied = end;
    }
    out.append(line.substr(copied));
    return out;
}

std::vector<SecretValueMask::Place> SecretValueMask::joined(std::vector<Place> places) {
    std::sort(places.begin(), places.end());
    std::vector<Place> out;
    for (const auto& place : places) {
        if (!out.empty() && out.back().second > place.first) {
            out.back().second = std::max(out.back().second, place.second);
        } else {
            out.push_back(place);
        }
    }
    return out;
}

std::vector<SecretValueMask::Place> SecretValueMask::placesIn(std::string_view line) const {
    std::vector<Place> places;
    if (nodes_.size() > 1) ownPlacesIn(line, places);
    const std::size_t inTheTrie = places.size();
    if (!anchored_.addPlacesIn(line, places)) {
        // A line made to look like many forms where their anchors stand: found at a cost that
        // does not depend on what the line holds.
        SecretValueMask withoutAnchors;
        withoutAnchors.addAll(anchored_.texts(), false);
        for (const auto& place : withoutAnchors.placesIn(line)) places.push_back(place);
    }
    for (const auto& form : longForms_) addPlacesOf(form, line, places);
    if (places.size() > inTheTrie) places = joined(std::move(places));
    if (!underneath_) return places;
    std::vector<Place> both = underneath_->placesIn(line);
    if (both.empty()) return places;
    if (places.empty()) return both;
    both.insert(both.end(), places.begin(), places.end());
    return joined(std::move(both));
}

std::size_t SecretValueMask::firstOutside(std::string_view text, char c, std::size_t from, std::size_t to,
                                          const std::vector<Place>& places) {
    auto place = std::lower_bound(places.begin(), places.end(), from,
                                  [](const Place& p, std::size_t at) { return p.second <= at; });
    for (std::size_t at = from; at < to; ++at) {
        if (text[at] != c) continue;
        while (place != places.end() && place->second <= at) ++place;
        if (place != places.end() && place->first <= at) {
            at = place->second - 1;  // past the place
            continue;
        }
        return at;
    }
    return to;
}

std::vector<std::string_view> SecretValueMask::split(std::string_view text, char separator) const {
    const std::vector<Place> places = placesIn(text);
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t at = firstOutside(text, separator, start, text.size(), places);
        pieces.push_back(text.substr(start, at - start));
        if (at == text.size()) return pieces;
        start = at + 1;
    }
}

std::size_t SecretValueMask::find(std::string_view text, char c) const {
    const std::size_t at = firstOutside(text, c, 0, text.size(), placesIn(text));
    return at == text.size() ? std::string_view::npos : at;
}

void SecretValueMask::ownPlacesIn(std::string_view line, std::vector<Place>& places) const {
    // A secret that is part of the stand-in ("sk", "mask") is not shown by it: the stand-ins
    // already in the line (masked by name) stay as they are.
    static const auto* standIn = new std::string(Log::mask("*"));  // never destroyed: late replies may log at exit
    std::vector<std::size_t> standIns;
    for (auto at = line.find(*standIn); at != std::string_view::npos; at = line.find(*standIn, at + standIn->size())) {
        standIns.push_back(at);
    }
    auto nextStandIn = standIns.begin();
    // Places end in increasing order; one that reaches back into earlier ones takes them in.
    int node = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (node == 0) {
            i = firstLeavingTheRoot(line, i, fromRoot_);
            if (i == line.size()) return;
        }
        node = step(node, static_cast<unsigned char>(line[i]));
        const std::size_t length = nodes_[node].longestForm;
        if (length == 0) continue;
        std::size_t begin = i + 1 - length;
        while (nextStandIn != standIns.end() && *nextStandIn + standIn->size() <= i) ++nextStandIn;
        if (nextStandIn != standIns.end() && *nextStandIn <= begin) continue;  // within the stand-in
        while (!places.empty() && places.back().second > begin) {
            begin = std::min(begin, places.back().first);
            places.pop_back();
        }
        places.emplace_back(begin, i + 1);
    }
}

}  // namespace vantorell::platform
