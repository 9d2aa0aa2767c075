// HTML and JavaScript-string escaping.
#include "escape.h"

namespace admin {

// Escapes text for two places in a page: HTML content or quoted attributes, and JavaScript string
// literals. Both functions build a new string in one pass over the bytes and copy whatever needs
// no escape. Because input is never rescanned, an ampersand produced by an escape is not escaped
// again.
std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string jsStringEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        // Angle brackets are written as hex escapes so that text such as a closing script tag
        // cannot end the surrounding script element.
        case '<': out += "\\x3c"; break;
        case '>': out += "\\x3e"; break;
        default:
            // U+2028 and U+2029 (E2 80 A8/A9 in UTF-8) end a line inside a
            // script string in older engines.
            if (static_cast<unsigned char>(c) == 0xE2 && i + 2 < text.size() &&
                static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
                out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
                // Skips the two remaining bytes of the sequence; the loop's own increment passes
                // the first.
                i += 2;
            } else {
                out += c;
            }
        }
    }
    return out;
}

}  // namespace admin
