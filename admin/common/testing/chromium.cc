// The C++ side of the Chromium harness.
#include "chromium.h"

#include <sstream>

#include "kxtest.h"

namespace admtest {

// Runs a browser scenario in a Node process and turns its printed lines into values a test can
// query. Callers can build the argument text with jsonString; runBrowser stores each value as raw
// JSON text under its key, and BrowserResult::text decodes one when asked. A scenario counts as
// finished only when the process prints "done".
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string BrowserResult::text(const std::string& key) const {
    auto it = values.find(key);
    // A missing key and a value that is no JSON string, such as a number, both give "".
    if (it == values.end() || it->second.size() < 2 || it->second.front() != '"') return "";
    const std::string& j = it->second;
    std::string out;
    for (size_t i = 1; i + 1 < j.size(); ++i) {
        if (j[i] != '\\') {
            out += j[i];
            continue;
        }
        char e = j[++i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            unsigned v = std::stoul(j.substr(i + 1, 4), nullptr, 16);
            i += 4;
            if (v < 0x80) {
                out += static_cast<char>(v);
            } else if (v < 0x800) {
                out += static_cast<char>(0xC0 | (v >> 6));
                out += static_cast<char>(0x80 | (v & 0x3F));
            } else {
                // Three UTF-8 bytes: 20AC becomes E2 82 AC.
                out += static_cast<char>(0xE0 | (v >> 12));
                out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (v & 0x3F));
            }
            break;
        }
        default: out += e;
        }
    }
    return out;
}

BrowserResult runBrowser(const std::string& scenario, const std::string& argsJson,
                         std::chrono::milliseconds timeout) {
    const std::string harness = kxtest::sourceDir() + "/admin/common/testing/chromium_harness.mjs";
    kxtest::RunResult r = kxtest::run({"/usr/bin/node", harness, scenario, argsJson}, "", {}, timeout);
    BrowserResult res;
    res.out = r.out;
    res.err = r.err;
    std::istringstream lines(r.out);
    std::string line;
    bool done = false;
    while (std::getline(lines, line)) {
        if (line == "done") {
            done = true;
            continue;
        }
        size_t tab = line.find('\t');
        // Splits at the first tab, so the value may contain more; a repeated key keeps the last
        // value.
        if (tab != std::string::npos) res.values[line.substr(0, tab)] = line.substr(tab + 1);
    }
    // Exit status 0 without "done" is reported as 1, so a script that stops early does not pass.
    res.status = (r.status == 0 && done) ? 0 : (r.status == 0 ? 1 : r.status);
    return res;
}

}  // namespace admtest
