// fuzz_xml.h - writing back what a server.xml reader found, for round trips.
#ifndef KX_FUZZ_XML_H
#define KX_FUZZ_XML_H

#include <string>

namespace kxfuzz {

// True when every byte of s is printable ASCII or a blank, tab, CR or LF:
// texts that an XML document carries and a reader gives back unchanged.
inline bool xmlPlain(const std::string& s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c >= 0x7f) return false;
    return true;
}

// s as a double-quoted attribute value (blanks other than ' ' as character
// references, so attribute normalisation keeps them).
inline std::string xmlAttr(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

}  // namespace kxfuzz

#endif
