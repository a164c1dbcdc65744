#include "vantorell/Platform/Json.hpp"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {
namespace {

// 2^63 exactly: every double below it (and at or above -2^63) converts to int64 safely.
constexpr double kTwoTo63 = 9223372036854775808.0;

std::optional<std::int64_t> wholeFromDouble(double value) {
    const double truncated = std::trunc(value);
    if (!(truncated >= -kTwoTo63 && truncated < kTwoTo63)) return std::nullopt;  // NaN fails too
    return static_cast<std::int64_t>(truncated);
}

// Copying, printing and walking a document recurse once per level, so a reply nested a few
// hundred thousand levels deep would overflow the stack long after it parsed. Documents deeper
// than this are refused as not JSON, the same limit the platform's own parser keeps.
constexpr int kMaxNestingDepth = 512;

bool nestsTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNestingDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

// Builds a document from the parser's events. The library's own builder looks each new key up
// among all the keys before it, which makes one object of n keys cost n^2 comparisons: a reply of
// a megabyte of keys would take seconds. Here keys are appended in document order and a repeat
// is found by a short walk while the object is small, and through a hash index of its keys once
// it grows; the index lives only while its object is open. A repeated key keeps the place of its
// first appearance and takes the last value, as the library's builder does.
class DocumentBuilder {
    // The object's members as the plain list underneath it, which appends without a key search.
    using Members = Json::object_t::Container;

public:
    explicit DocumentBuilder(Json& root) : root_(root) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& /*token*/) {
        return add(value);
    }
    bool string(Json::string_t& value) { return add(std::move(value)); }
    bool binary(Json::binary_t& value) { return add(std::move(value)); }

    bool start_object(std::size_t /*elementCount*/) {
        open_.push_back(OpenContainer{place(Json::value_t::object), {}});
        return true;
    }

    bool key(Json::string_t& name) {
        OpenContainer& object = open_.back();
        Members& members = *object.value->get_ptr<Json::object_t*>();
        const std::size_t existing = findMember(object, members, name);
        if (existing < members.size()) {
            pendingMember_ = &members[existing].second;
        } else {
            members.emplace_back(std::move(name), nullptr);
            pendingMember_ = &members.back().second;
        }
        return true;
    }

    bool end_object() { return close(); }

    bool start_array(std::size_t /*elementCount*/) {
        open_.push_back(OpenContainer{place(Json::value_t::array), {}});
        return true;
    }

    bool end_array() { return close(); }

    bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/,
                     const nlohmann::detail::exception& /*error*/) {
        return false;
    }

private:
    // Below this many keys a walk over the keys is cheaper than keeping an index, and most reply
    // objects (list entries, records) are that small.
    static constexpr std::size_t kKeysWalkedWithoutIndex = 16;

    struct OpenContainer {
        Json* value;
        std::unordered_map<std::string, std::size_t> keyIndex;  // key -> member position
    };

    // The position of the member named `name`, or members.size() when there is none yet (the
    // index then already holds the position the new member is about to take).
    static std::size_t findMember(OpenContainer& object, const Members& members,
                                  const std::string& name) {
        if (object.keyIndex.empty() && members.size() < kKeysWalkedWithoutIndex) {
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (members[i].first == name) return i;
            }
            return members.size();
        }
        if (object.keyIndex.empty()) {
            object.keyIndex.reserve(members.size() * 2);
            for (std::size_t i = 0; i < members.size(); ++i) {
                object.keyIndex.emplace(members[i].first, i);
            }
        }
        return object.keyIndex.try_emplace(name, members.size()).first->second;
    }

    template <class Value>
    bool add(Value&& value) {
        place(std::forward<Value>(value));
        return true;
    }

    // Puts a new value where the document is at (the root, the end of the open list, or the
    // member whose key came last) and returns it.
    template <class Value>
    Json* place(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& container = *open_.back().value;
        if (container.is_array()) {
            Json::array_t& elements = *container.get_ptr<Json::array_t*>();
            elements.emplace_back(std::forward<Value>(value));
            return &elements.back();
        }
        *pendingMember_ = Json(std::forward<Value>(value));
        return pendingMember_;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<OpenContainer> open_;
    Json* pendingMember_ = nullptr;
};

std::string compactDump(const Json& value) {
    // Text built in code (not parsed) may hold bytes that are not UTF-8; never throw for them.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

JsonParseResult parseJson(std::string_view text) {
    JsonParseResult result;
    if (nestsTooDeep(text)) return result;
    Json parsed;
    DocumentBuilder builder(parsed);
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) return result;
    result.outcome = parsed.is_object() ? JsonParseOutcome::Ok : JsonParseOutcome::NotObject;
    result.value = std::move(parsed);
    return result;
}

std::optional<Json> parseJsonObject(std::string_view text) {
    JsonParseResult result = parseJson(text);
    if (result.outcome != JsonParseOutcome::Ok) return std::nullopt;
    return std::move(result.value);
}

std::optional<std::string> asText(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get_ref<const Json::string_t&>();
}

std::optional<std::int64_t> asWhole(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return value.get<bool>() ? 1 : 0;
        case Json::value_t::number_integer:
            return value.get<Json::number_integer_t>();
        case Json::value_t::number_unsigned: {
            const auto unsignedValue = value.get<Json::number_unsigned_t>();
            if (unsignedValue > static_cast<Json::number_unsigned_t>(
                                    std::numeric_limits<std::int64_t>::max())) {
                return std::nullopt;
            }
            return static_cast<std::int64_t>(unsignedValue);
        }
        case Json::value_t::number_float:
            return wholeFromDouble(value.get<Json::number_float_t>());
        default:
            return std::nullopt;
    }
}

std::optional<double> asNumber(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean:
            return value.get<bool>() ? 1.0 : 0.0;
        case Json::value_t::number_integer:
            return static_cast<double>(value.get<Json::number_integer_t>());
        case Json::value_t::number_unsigned:
            return static_cast<double>(value.get<Json::number_unsigned_t>());
        case Json::value_t::number_float:
            return value.get<Json::number_float_t>();
        default:
            return std::nullopt;
    }
}

std::optional<float> asFloat(const Json& value) {
    const std::optional<double> number = asNumber(value);
    if (!number) return std::nullopt;
    // A finite double beyond float's range has no float value; converting it would be undefined.
    if (std::isfinite(*number) && std::fabs(*number) > std::numeric_limits<float>::max()) {
        return std::nullopt;
    }
    return static_cast<float>(*number);
}

std::optional<bool> asBool(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    const std::optional<double> number = asNumber(value);
    if (!number) return std::nullopt;
    return *number != 0.0;
}

std::optional<std::string> asWholeText(const Json& value) {
    const std::optional<std::int64_t> whole = asWhole(value);
    if (!whole) return std::nullopt;
    return formatInteger(*whole);
}

const Json* asObject(const Json& value) { return value.is_object() ? &value : nullptr; }

const Json* asArray(const Json& value) { return value.is_array() ? &value : nullptr; }

const Json* asListOfObjects(const Json& value) {
    if (!value.is_array()) return nullptr;
    for (const Json& element : value) {
        if (!element.is_object()) return nullptr;
    }
    return &value;
}

std::optional<std::vector<std::string>> asListOfTexts(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (const Json& element : value) {
        if (!element.is_string()) return std::nullopt;
        texts.push_back(element.get_ref<const Json::string_t&>());
    }
    return texts;
}

std::string textForm(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string:
            return value.get_ref<const Json::string_t&>();
        case Json::value_t::null:
            return "<null>";
        case Json::value_t::boolean:
            return value.get<bool>() ? "1" : "0";
        case Json::value_t::number_integer:
            return formatInteger(value.get<Json::number_integer_t>());
        case Json::value_t::number_unsigned:
            return std::to_string(value.get<Json::number_unsigned_t>());
        case Json::value_t::number_float:
            return formatNumber(value.get<Json::number_float_t>());
        default:
            return compactDump(value);
    }
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    // A linear walk without building a key string; parsed objects never hold a key twice.
    for (const auto& [name, value] : object.get_ref<const Json::object_t&>()) {
        if (name == key) return &value;
    }
    return nullptr;
}

bool hasMember(const Json& object, std::string_view key) { return member(object, key) != nullptr; }

namespace {

template <class Read>
auto readAt(const Json& object, std::string_view key, Read read) -> decltype(read(object)) {
    const Json* value = member(object, key);
    if (value == nullptr) return {};
    return read(*value);
}

}  // namespace

std::optional<std::string> textAt(const Json& object, std::string_view key) {
    return readAt(object, key, asText);
}
std::optional<std::int64_t> wholeAt(const Json& object, std::string_view key) {
    return readAt(object, key, asWhole);
}
std::optional<double> numberAt(const Json& object, std::string_view key) {
    return readAt(object, key, asNumber);
}
std::optional<float> floatAt(const Json& object, std::string_view key) {
    return readAt(object, key, asFloat);
}
std::optional<bool> boolAt(const Json& object, std::string_view key) {
    return readAt(object, key, asBool);
}
std::optional<std::string> wholeTextAt(const Json& object, std::string_view key) {
    return readAt(object, key, asWholeText);
}
const Json* objectAt(const Json& object, std::string_view key) {
    return readAt(object, key, asObject);
}
const Json* arrayAt(const Json& object, std::string_view key) {
    return readAt(object, key, asArray);
}
const Json* listOfObjectsAt(const Json& object, std::string_view key) {
    return readAt(object, key, asListOfObjects);
}
std::optional<std::string> textFormAt(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    return textForm(*value);
}

}  // namespace vantorell::platform
