#pragma once

// A JSON reader's handler that writes down every event it is given, each with its value (a
// double by its bits, so that -0.0, a subnormal and the last bit of a rounding show), and that
// may refuse one event, as DocumentBuilder refuses the first value past its limits. The same
// recorder behind nlohmann's Json::sax_parse and behind JsonReader shows where they part.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantorell/Platform/Json.hpp"

namespace vantorell::testing {

class JsonEventRecorder {
public:
    /// Refuses the event of this number (1 is the first event), or none.
    explicit JsonEventRecorder(std::size_t refusedEvent = std::numeric_limits<std::size_t>::max())
        : refusedEvent_(refusedEvent) {}

    const std::vector<std::string>& events() const { return events_; }

    bool null() { return record("null"); }
    bool boolean(bool value) { return record(value ? "true" : "false"); }
    bool number_integer(Json::number_integer_t value) { return record("integer " + std::to_string(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return record("unsigned " + std::to_string(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t& token) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        char shown[64];
        std::snprintf(shown, sizeof shown, "float %.17g (bits %016llx) token ", value,
                      static_cast<unsigned long long>(bits));
        return record(shown + escaped(token));
    }
    bool string(Json::string_t& value) {
        const bool taken = record("text " + escaped(value));
        value = "moved away";  // as a handler that moves the text out may leave it
        return taken;
    }
    bool binary(Json::binary_t& /*value*/) { return record("binary"); }
    bool start_object(std::size_t count) { return record("{ " + std::to_string(count)); }
    bool key(Json::string_t& name) {
        const bool taken = record("key " + escaped(name));
        name = "moved away";
        return taken;
    }
    bool end_object() { return record("}"); }
    bool start_array(std::size_t count) { return record("[ " + std::to_string(count)); }
    bool end_array() { return record("]"); }
    bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/,
                     const nlohmann::detail::exception& /*error*/) {
        return false;  // as DocumentBuilder; the event is not recorded, JsonReader gives none
    }

    /// Bytes as C writes them in a literal: printable ASCII as it is, every other byte as \xHH.
    static std::string escaped(std::string_view bytes) {
        std::string out = "\"";
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
                out.push_back(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", byte);
                out += hex;
            }
        }
        return out + "\"";
    }

private:
    bool record(std::string event) {
        events_.push_back(std::move(event));
        if (events_.size() != refusedEvent_) return true;
        events_.back() += " (refused)";
        return false;
    }

    std::size_t refusedEvent_;
    std::vector<std::string> events_;
};

}  // namespace vantorell::testing
