#include "vantorell/Platform/Json.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vantorell/Platform/JsonReader.hpp"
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

// Builds a document from the parser's events. The library's own builder looks each new key up
// among all the keys before it, which makes one object of n keys cost n^2 comparisons: a reply of
// a megabyte of keys would take seconds. Here keys are appended in document order and a repeat
// is found by a short walk while the object is small, and through a hash index of its keys once
// it grows; the index lives only while its object is open. A repeated key keeps the place of its
// first appearance and takes the last value, as the library's builder does.
//
// The builder also keeps the document within its limits: it stops the parse at the first value
// beyond the count and at the first container beyond the depth (copying, printing and walking a
// document recurse once per level), so a hostile reply costs no more than the limits allow.
//
// JsonReader drives it as the library's sax_parse would, but ends at a syntax error without a
// parse_error event: the builder would refuse there anyway, and a text with no JSON has no binary
// values either.
class DocumentBuilder {
    // The object's members as the plain list underneath it, which appends without a key search.
    using Members = Json::object_t::Container;

public:
    DocumentBuilder(Json& root, const JsonLimits& limits) : root_(root), limits_(limits) {}

    bool beyondLimits() const { return beyondLimits_; }

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(Json::number_integer_t value) { return add(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& /*token*/) {
        return add(value);
    }
    bool string(Json::string_t& value) { return add(std::move(value)); }

    bool start_object(std::size_t /*elementCount*/) { return open(Json::value_t::object); }

    bool key(Json::string_t& name) {
        OpenContainer& object = open_.back();
        pendingMember_ = &memberNamed(object, *object.value->get_ptr<Json::object_t*>(), std::move(name));
        return true;
    }

    bool end_object() { return close(); }

    bool start_array(std::size_t /*elementCount*/) { return open(Json::value_t::array); }

    bool end_array() { return close(); }

private:
    // Below this many keys a walk over the keys is cheaper than keeping an index, and most reply
    // objects (list entries, records) are that small.
    static constexpr std::size_t kKeysWalkedWithoutIndex = 16;

    // The positions of an object's members in an open-addressed table, compared through the
    // members' own keys, so that the index holds no second copy of them. Each slot keeps its
    // key's hash beside the position: a probe reads a member only when the hashes agree, and
    // growing never reads the members at all, so that a wide object costs the same per key
    // however far it outgrows the processor's caches.
    class MemberIndex {
    public:
        explicit MemberIndex(const Members& members) : members_(members) {
            for (std::size_t i = 0; i < members.size(); ++i) add(i);
        }
        /// Indexes the member at `position` (the next one after those already indexed); returns
        /// the position of an earlier member with the same key instead, if there is one, and then
        /// leaves the new member out of the index.
        std::size_t add(std::size_t position) {
            if ((indexed_ + 1) * 2 > slots_.size()) grow();
            const std::string& name = members_[position].first;
            const auto hash = static_cast<std::uint32_t>(std::hash<std::string>{}(name));
            std::size_t slot = hash & (slots_.size() - 1);
            for (; slots_[slot].position != kEmpty; slot = (slot + 1) & (slots_.size() - 1)) {
                const Slot& taken = slots_[slot];
                if (taken.hash == hash && members_[taken.position].first == name) return taken.position;
            }
            slots_[slot] = Slot{hash, static_cast<std::uint32_t>(position)};
            ++indexed_;
            return position;
        }

    private:
        static constexpr std::uint32_t kEmpty = UINT32_MAX;  // value limits keep objects far smaller

        struct Slot {
            std::uint32_t hash = 0;
            std::uint32_t position = kEmpty;
        };

        void grow() {
            std::vector<Slot> old(std::max<std::size_t>(64, slots_.size() * 2));
            old.swap(slots_);
            for (const Slot& taken : old) {
                if (taken.position == kEmpty) continue;
                std::size_t slot = taken.hash & (slots_.size() - 1);
                while (slots_[slot].position != kEmpty) slot = (slot + 1) & (slots_.size() - 1);
                slots_[slot] = taken;
            }
        }

        const Members& members_;
        std::vector<Slot> slots_;
        std::size_t indexed_ = 0;
    };

    struct OpenContainer {
        Json* value;
        std::unique_ptr<MemberIndex> index;  // made once the object grows beyond a short walk
    };

    // The value of the member named `name`: an earlier one, or a new one appended.
    static Json& memberNamed(OpenContainer& object, Members& members, std::string&& name) {
        if (!object.index && members.size() < kKeysWalkedWithoutIndex) {
            for (auto& member : members) {
                if (member.first == name) return member.second;
            }
            return members.emplace_back(std::move(name), nullptr).second;
        }
        if (!object.index) object.index = std::make_unique<MemberIndex>(members);
        members.emplace_back(std::move(name), nullptr);
        const std::size_t existing = object.index->add(members.size() - 1);
        if (existing == members.size() - 1) return members.back().second;
        members.pop_back();
        return members[existing].second;
    }

    template <class Value>
    bool add(Value&& value) {
        if (!countValue()) return false;
        place(std::forward<Value>(value));
        return true;
    }

    bool open(Json::value_t kind) {
        if (!countValue()) return false;
        if (open_.size() >= limits_.maxDepth) return refuse();
        open_.push_back(OpenContainer{place(kind), nullptr});
        return true;
    }

    bool countValue() { return ++values_ <= limits_.maxValues || refuse(); }

    bool refuse() {
        beyondLimits_ = true;
        return false;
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
    const JsonLimits& limits_;
    std::vector<OpenContainer> open_;
    Json* pendingMember_ = nullptr;
    std::size_t values_ = 0;
    bool beyondLimits_ = false;
};

std::string compactDump(const Json& value) {
    // Text built in code (not parsed) may hold bytes that are not UTF-8; never throw for them.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

JsonParseResult parseJson(std::string_view text, const JsonLimits& limits) {
    JsonParseResult result;
    if (text.size() > limits.maxBytes) {
        result.beyondLimits = true;
        return result;
    }
    // The parser reads a NUL as the end of its input and would take what follows for nothing.
    if (text.find('\0') != std::string_view::npos) return result;
    Json parsed;
    DocumentBuilder builder(parsed, limits);
    if (!JsonReader(text).read(builder)) {
        result.beyondLimits = builder.beyondLimits();
        return result;
    }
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

std::string dumpedText(std::string_view text) {
    std::size_t length = 0;
    for (const char c : text) length += dumpedLength(static_cast<unsigned char>(c));
    std::string out(length, '\0');
    char* at = out.data();
    for (const char c : text) at = writeDumpedByte(at, static_cast<unsigned char>(c));
    return out;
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
