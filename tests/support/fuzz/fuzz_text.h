// fuzz_text.h - small text helpers the fuzz targets' models share.
#ifndef KX_FUZZ_TEXT_H
#define KX_FUZZ_TEXT_H

#include <string>
#include <vector>

namespace kxfuzz {

// The lines of text, each with its line feed (the last one may lack it).
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        out.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

// The text of lines (as lines() splits it) with line i deleted, as the
// configuration editors delete it: a deleted last line without a line end
// leaves the line before it last, without its line end either.
inline std::string withoutLine(std::vector<std::string> ls, size_t i) {
    if (i > 0 && i + 1 == ls.size() && ls[i].back() != '\n') {
        std::string& prev = ls[i - 1];
        prev.pop_back();
        if (!prev.empty() && prev.back() == '\r') prev.pop_back();
    }
    ls.erase(ls.begin() + static_cast<long>(i));
    std::string joined;
    for (const auto& l : ls) joined += l;
    return joined;
}

// 0-15 for a hex digit of either case, else -1.
inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A configuration parameter value in double quotes, '"' and '\' escaped.
inline std::string confQuoted(const std::string& v) {
    std::string out = "\"";
    for (char c : v) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace kxfuzz

#endif
