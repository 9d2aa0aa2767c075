// Parameter scanning for directive lines: bare or quoted values, with spans.
#include "conf/paramscan.h"

namespace kxconf {

// Walks the text once from left to right and appends one span per parameter, noting byte offsets
// beside the decoded value so that a caller can find the written form again. Spans are added to
// whatever out already holds, and reaching the end between parameters is the only success.
bool scanParams(std::string_view text, std::vector<ParamSpan>& out, std::string& err) {
    size_t i = 0, n = text.size();
    while (true) {
        while (i < n && isConfBlank(text[i])) ++i;
        if (i >= n) return true;
        ParamSpan p;
        p.begin = i;
        while (i < n && text[i] != '=' && !isConfBlank(text[i])) ++i;
        if (i >= n || text[i] != '=') {
            err = "parameter without '=': " + std::string(text.substr(p.begin, i - p.begin));
            return false;
        }
        p.name = std::string(text.substr(p.begin, i - p.begin));
        if (p.name.empty()) {
            err = "parameter without a name";
            return false;
        }
        ++i;  // '='
        if (i < n && text[i] == '"') {
            p.quoted = true;
            p.rawBegin = ++i;
            bool closed = false;
            while (i < n) {
                char c = text[i];
                // Taking both bytes at once keeps an escaped quote from closing the value. A
                // backslash before another character is kept as written.
                if (c == '\\' && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\\')) {
                    p.value += text[i + 1];
                    i += 2;
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    p.value += c;
                    ++i;
                }
            }
            if (!closed) {
                err = "unterminated quote in parameter " + p.name;
                return false;
            }
            p.rawEnd = i;
            // For a="b c" the offsets are begin 0, rawBegin 3, rawEnd 6 and end 7.
            p.end = ++i;
        } else {
            p.rawBegin = i;
            while (i < n && !isConfBlank(text[i])) p.value += text[i++];
            p.rawEnd = p.end = i;
        }
        out.push_back(std::move(p));
    }
}

}  // namespace kxconf
