#pragma once

// Reads a JSON text into a handler's events, the way nlohmann's Json::sax_parse (strict, without
// comments) drives the same handler: the same events with the same values, in the same order,
// stopping at the same place with the same result, for every text whatever its bytes. A reply is
// read once for its document, and the library's own reader copies it a byte at a time into two
// buffers; this one finds each run of plain text and each number in place and copies a text's
// runs at once, which takes most of the cost of reading a reply away.
//
// What nlohmann does, and so this reader too: a whole UTF-8 byte order mark at the start is
// skipped and a partial one refused; blanks are space, tab, LF and CR; a NUL where a token would
// start ends the input (so bytes after it are never read); texts are UTF-8 as Unicode's table of
// well-formed sequences has it, with no control character raw, and `\u` escapes of surrogates only
// in pairs; an integer that strtoull (unsigned) or strtoll (negative) cannot hold becomes a float,
// and a float that overflows to infinity is refused while one that underflows stays 0 or
// subnormal; the document ends the text, blanks (or a NUL) aside.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorell::platform {

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    /// Reads the whole text into the handler's events, as Json::sax_parse(first, last, &handler)
    /// does; true when the text is one JSON document and the handler took every event. The handler
    /// has nlohmann's SAX members; a handler returning false stops the reading, which then returns
    /// false. At a syntax error the reader returns false without calling the handler's
    /// parse_error: the handlers it serves refuse there, and nlohmann returns what parse_error
    /// returns. A float's token is the number as it stands in the text; nlohmann's has the
    /// locale's decimal point in place of '.', the same one in the "C" locale, and the same value
    /// in any. Read a text once: a second call reads on from where the first stopped.
    template <class Handler>
    bool read(Handler& handler);

private:
    enum class Token : std::uint8_t {
        BeginObject,
        EndObject,
        BeginArray,
        EndArray,
        NameSeparator,
        ValueSeparator,
        True,
        False,
        Null,
        Text,
        Unsigned,
        Integer,
        Float,
        EndOfInput,
        Error,
    };

    template <class Handler>
    bool readValue(Handler& handler, Token token, std::vector<bool>& openArrays);

    Token firstToken();
    Token nextToken();
    Token scanLiteral(std::string_view rest, Token token);
    Token scanText();
    bool scanEscape();
    bool scanUnicodeEscape();
    Token scanNumber();
    const char* plainRunEnd(const char* from) const;

    const char* at_;
    const char* end_;
    std::string text_;  // the last text, unescaped, or the last float's number as it stands
    std::uint64_t unsigned_ = 0;
    std::int64_t integer_ = 0;
    double float_ = 0;
};

template <class Handler>
bool JsonReader::read(Handler& handler) {
    // The open containers, innermost last: true for an array, false for an object.
    std::vector<bool> openArrays;
    Token token = firstToken();
    for (;;) {
        if (!readValue(handler, token, openArrays)) return false;
        // Close what the value ends, until a separator asks for a next value or the document ends.
        for (;;) {
            if (openArrays.empty()) return nextToken() == Token::EndOfInput;
            const Token after = nextToken();
            if (after == Token::ValueSeparator) {
                if (openArrays.back()) {
                    token = nextToken();
                    break;
                }
                if (nextToken() != Token::Text || !handler.key(text_)) return false;
                if (nextToken() != Token::NameSeparator) return false;
                token = nextToken();
                break;
            }
            if (openArrays.back()) {
                if (after != Token::EndArray || !handler.end_array()) return false;
            } else {
                if (after != Token::EndObject || !handler.end_object()) return false;
            }
            openArrays.pop_back();
        }
    }
}

// Reads the value that starts at `token`: a scalar, or an empty container, whole; or containers
// opened, each up to where its first value starts, and that value (they are left open in
// `openArrays` for the caller to close).
template <class Handler>
bool JsonReader::readValue(Handler& handler, Token token, std::vector<bool>& openArrays) {
    for (;;) {
        switch (token) {
            case Token::BeginObject:
                if (!handler.start_object(static_cast<std::size_t>(-1))) return false;
                token = nextToken();
                if (token == Token::EndObject) return handler.end_object();
                if (token != Token::Text || !handler.key(text_)) return false;
                if (nextToken() != Token::NameSeparator) return false;
                openArrays.push_back(false);
                token = nextToken();
                continue;
            case Token::BeginArray:
                if (!handler.start_array(static_cast<std::size_t>(-1))) return false;
                token = nextToken();
                if (token == Token::EndArray) return handler.end_array();
                openArrays.push_back(true);
                continue;
            case Token::Float:
                return std::isfinite(float_) && handler.number_float(float_, text_);
            case Token::False:
                return handler.boolean(false);
            case Token::True:
                return handler.boolean(true);
            case Token::Null:
                return handler.null();
            case Token::Integer:
                return handler.number_integer(integer_);
            case Token::Unsigned:
                return handler.number_unsigned(unsigned_);
            case Token::Text:
                return handler.string(text_);
            default:  // a syntax error, or a token where a value should stand
                return false;
        }
    }
}

}  // namespace vantorell::platform
