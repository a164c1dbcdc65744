#include "vantorell/Platform/Log.hpp"

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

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

void writeToStandardError(LogLevel, const std::string& line) {
    std::string text = line;
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

constexpr std::array<std::string_view, 7> kSecretParts = {
    "token", "password", "passwd", "otp", "secret", "signature", "authorization"};
constexpr std::array<std::string_view, 3> kSecretNames = {"pin", "cvv", "pwd"};

bool isNameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-' || c == '.';
}

// The end of a value in free text: "name=value" values stop at the next separator,
// "name: value" values (header style) run to the end of the line.
std::size_t valueEnd(std::string_view text, std::size_t start, char assignment) {
    if (start < text.size() && (text[start] == '"' || text[start] == '\'')) {
        // An escaped quote inside the value does not close it.
        for (std::size_t k = start + 1; k < text.size(); ++k) {
            if (text[k] == '\\') {
                ++k;
            } else if (text[k] == text[start]) {
                return k + 1;
            }
        }
        return text.size();
    }
    const std::string_view stops = assignment == '=' ? "&,; \t\r\n\"'}" : "\r\n,;&\"}";
    const std::size_t end = text.find_first_of(stops, start);
    return end == std::string_view::npos ? text.size() : end;
}

std::string maskedValue(std::string_view value) {
    const bool opensQuote = !value.empty() && (value.front() == '"' || value.front() == '\'');
    if (!opensQuote) return Log::mask(value);
    // A quote left open (a cut-off reply) runs to the end: nothing of it may show.
    const bool closed = value.size() >= 2 && value.back() == value.front();
    const std::string_view inner = value.substr(1, value.size() - (closed ? 2 : 1));
    return std::string(1, value.front()) + Log::mask(inner) + (closed ? std::string(1, value.back()) : "");
}

// Masks "name=value" and "name: value" pairs (quoted names and values too) in text that is not JSON.
std::string maskFreeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (!isNameCharacter(text[i])) {
            out.push_back(text[i++]);
            continue;
        }
        std::size_t nameEnd = i;
        while (nameEnd < text.size() && isNameCharacter(text[nameEnd])) ++nameEnd;
        const std::string_view name = text.substr(i, nameEnd - i);
        std::size_t cursor = nameEnd;
        if (cursor < text.size() && (text[cursor] == '"' || text[cursor] == '\'')) ++cursor;
        while (cursor < text.size() && text[cursor] == ' ') ++cursor;
        const bool assigned = cursor < text.size() && (text[cursor] == '=' || text[cursor] == ':');
        if (!assigned || !Log::isSecretName(name)) {
            out.append(name);
            i = nameEnd;
            continue;
        }
        // "Authorization=Basic abc" holds its credentials after a blank: take the whole line.
        const bool headerStyle = asciiLowercase(name).find("authorization") != std::string::npos;
        const char assignment = headerStyle ? ':' : text[cursor];
        std::size_t valueStart = cursor + 1;
        while (valueStart < text.size() && text[valueStart] == ' ') ++valueStart;
        const std::size_t end = valueEnd(text, valueStart, assignment);
        out.append(text.substr(i, valueStart - i));
        out.append(maskedValue(text.substr(valueStart, end - valueStart)));
        i = end;
    }
    return out;
}

Json maskedJsonValue(const Json& value) {
    if (value.is_null()) return value;
    if (value.is_string()) return Log::mask(value.get_ref<const Json::string_t&>());
    return Log::mask("*");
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
    std::shared_ptr<const Sink> sink;
    {
        std::lock_guard lock(state().sinkMutex);
        sink = state().sink;
    }
    const std::string text(line);
    std::lock_guard lock(state().writeMutex);
    try {
        if (sink) {
            (*sink)(level, text);
        } else {
            writeToStandardError(level, text);
        }
    } catch (...) {
        // A failing sink must not take the caller down with it: the line is lost, nothing else.
    }
}

std::string Log::mask(std::string_view secret) { return secret.empty() ? "" : "<masked>"; }

bool Log::isSecretName(std::string_view name) {
    const std::string lowered = asciiLowercase(name);
    for (std::string_view part : kSecretParts) {
        if (lowered.find(part) != std::string::npos) return true;
    }
    for (std::string_view exact : kSecretNames) {
        if (lowered == exact) return true;
    }
    return false;
}

Json Log::maskJson(const Json& value) {
    if (value.is_array()) {
        Json masked = Json::array();
        for (const Json& element : value) masked.push_back(maskJson(element));
        return masked;
    }
    if (!value.is_object()) return value;
    Json masked = Json::object();
    for (const auto& [name, member] : value.items()) {
        masked[name] = isSecretName(name) ? maskedJsonValue(member) : maskJson(member);
    }
    return masked;
}

std::string Log::maskJsonText(std::string_view text) {
    const JsonParseResult parsed = parseJson(text);
    if (parsed.outcome == JsonParseOutcome::NotJson) return maskFreeText(text);
    return maskJson(parsed.value).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string Log::maskForm(std::string_view form) {
    // A whole URL keeps everything up to its query as it is.
    std::size_t queryStart = 0;
    const std::size_t question = form.find('?');
    if (question != std::string_view::npos && form.substr(0, question).find('=') == std::string_view::npos) {
        queryStart = question + 1;
    }
    std::string out(form.substr(0, queryStart));
    const std::vector<std::string> pairs = split(form.substr(queryStart), "&");
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        if (k > 0) out.push_back('&');
        const std::string& pair = pairs[k];
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos || !isSecretName(pair.substr(0, equals))) {
            out.append(pair);
            continue;
        }
        out.append(pair, 0, equals + 1);
        out.append(mask(std::string_view(pair).substr(equals + 1)));
    }
    return out;
}

}  // namespace vantorell::platform
