/*
 * Serialises a PropertyValue tree to property-list XML: a fixed header, one element per value
 * written recursively with one tab per nesting level, and a closing </plist>. Writer accumulates
 * into a single string member that document() resets, fills and moves out. The free write function
 * builds a fresh Writer for each call.
 */
#include "vantorell/Platform/PropertyList/PropertyListXmlWriter.hpp"

#include <charconv>
#include <cmath>

#include "vantorell/Platform/PropertyList/PropertyListDate.hpp"
#include "vantorell/Platform/Text.hpp"

namespace vantorell::platform {
namespace {

constexpr const char* kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// Only "&", "<", ">" and carriage return are rewritten. Text never goes into an attribute value,
// so quotes stay raw. Escaping ">" keeps a "]]>" in the input from appearing in the output text.
void appendEscaped(std::string& out, const std::string& text) {
    for (const char character : text) {
        switch (character) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // Written raw, XML readers would take it for the end of a line and read a line feed.
        case '\r': out += "&#13;"; break;
        default: out += character; break;
        }
    }
}

// NaN and the infinities get fixed spellings. Finite values use to_chars' shortest text that reads
// back to the same double, so 0.1 becomes "0.1", and 32 bytes holds any such form.
std::string realText(double number) {
    if (std::isnan(number)) return "nan";
    if (std::isinf(number)) return number > 0 ? "+infinity" : "-infinity";
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

class Writer {
public:
    // Assigning the header replaces whatever the moved-from member held after an earlier call.
    std::string document(const PropertyValue& value) {
        out_ = kHeader;
        element(value, 0);
        out_ += "</plist>\n";
        return std::move(out_);
    }

private:
    void element(const PropertyValue& value, int depth) {
        indent(depth);
        if (const auto* text = value.as<std::string>()) {
            tagged("string", *text);
        } else if (const auto* flag = value.as<bool>()) {
            out_ += *flag ? "<true/>\n" : "<false/>\n";
        } else if (const auto* number = value.as<std::int64_t>()) {
            out_ += "<integer>" + std::to_string(*number) + "</integer>\n";
        } else if (const auto* real = value.as<double>()) {
            out_ += "<real>" + realText(*real) + "</real>\n";
        } else if (const auto* date = value.as<PropertyValue::Date>()) {
            out_ += "<date>" + PropertyListDate::text(*date) + "</date>\n";
        } else if (const auto* data = value.as<PropertyValue::Data>()) {
            // The base64 text sits on its own line, indented like the tags around it; the reader
            // ignores blanks around it.
            out_ += "<data>\n";
            indent(depth);
            out_ += base64Encode(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
            out_ += '\n';
            indent(depth);
            out_ += "</data>\n";
        } else if (const auto* array = value.as<PropertyValue::Array>()) {
            // Empty containers are written self-closing and return early, so no closing line or
            // indentation follows.
            if (array->empty()) {
                out_ += "<array/>\n";
                return;
            }
            out_ += "<array>\n";
            for (const auto& item : *array) element(item, depth + 1);
            indent(depth);
            out_ += "</array>\n";
        } else if (const auto* dictionary = value.as<PropertyValue::Dictionary>()) {
            if (dictionary->empty()) {
                out_ += "<dict/>\n";
                return;
            }
            out_ += "<dict>\n";
            // Each key is indented one level deeper than <dict>, and its value follows at that
            // same depth.
            for (const auto& [key, item] : *dictionary) {
                indent(depth + 1);
                tagged("key", key);
                element(item, depth + 1);
            }
            indent(depth);
            out_ += "</dict>\n";
        }
    }

    void tagged(const char* tag, const std::string& text) {
        out_ += '<';
        out_ += tag;
        out_ += '>';
        appendEscaped(out_, text);
        out_ += "</";
        out_ += tag;
        out_ += ">\n";
    }

    // The root is written at depth 0, so it carries no indentation.
    void indent(int depth) { out_.append(static_cast<std::size_t>(depth), '\t'); }

    std::string out_;
};

}  // namespace

std::string PropertyListXmlWriter::write(const PropertyValue& value) { return Writer().document(value); }

}  // namespace vantorell::platform
