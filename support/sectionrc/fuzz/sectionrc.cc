// The sectioned configuration reader against a small model of its format:
// the section found, the pairs read (names, values, order) and the result.
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_files.h"
#include "kxsupport.h"
#include "sectionrc.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Drops only the character c, at the ends the two flags choose. A string made of nothing but c
// becomes empty: the leading loop stops at e, and the trailing loop then has nothing left to take.
std::string strip(std::string s, char c, bool leading, bool trailing) {
    size_t b = 0, e = s.size();
    while (leading && b < e && s[b] == c) ++b;
    while (trailing && e > b && s[e - 1] == c) --e;
    return s.substr(b, e - b);
}

// 0 with the pairs of the section, or -1 (pairs before the fault kept).
int model(const std::string& text, const std::string& section, Pairs& out) {
    std::vector<std::string> lines;
    size_t pos = 0;
    // A newline closes a line but opens no empty one at the end, so "a\nb" and "a\nb\n" both give
    // two lines.
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl;
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    size_t i = 0;
    for (;; ++i) {
        // The end test comes first because lines[i] may be read only while i is in range. The
        // length is that of the raw line, so bytes after a NUL count towards the 8190.
        if (i == lines.size() || lines[i].size() > 8190) return -1;
        // Going through c_str() cuts the line at its first NUL byte; the rest is ignored, as in a
        // C string.
        std::string line = lines[i].c_str();
        if (line.empty() || line[0] != '[') continue;
        size_t b = line.find_first_not_of("[] \t\n");
        // A header holding only separators ends the search, even if the wanted section follows.
        if (b == std::string::npos) return -1;
        size_t e = line.find_first_of("[] \t\n", b);
        // The token has at least one character, so an empty section name matches no header and the
        // search ends in -1.
        if (line.substr(b, e == std::string::npos ? std::string::npos : e - b) == section) break;
    }
    for (++i; i < lines.size(); ++i) {
        if (lines[i].size() > 8190) return -1;
        std::string line = lines[i].c_str();
        // Any header ends the body, also a second one with the same name.
        if (!line.empty() && line[0] == '[') return 0;
        if (line.empty() || std::isspace(static_cast<unsigned char>(line[0])) || line[0] == ';' || line[0] == '#')
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) return -1;
        std::string name = strip(line.substr(0, eq), ' ', true, true);
        // The order matters: '=' goes first, then blanks. "x==y" leaves "=y" after the first '='
        // and gives "y", while "k = = v" leaves " = v", whose first character is a blank, and
        // gives "= v".
        std::string value = strip(strip(line.substr(eq + 1), '=', true, false), ' ', true, true);
        if (name.empty()) return -1;
        out.emplace_back(name, value);
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::Input in(data, size);
    // Input layout: one byte whose remainder by 12 is the length of the section name (0 to 11),
    // the name's bytes, then the file text.
    size_t n = in.byte() % 12;
    std::string section;
    for (size_t i = 0; i < n; ++i) section += static_cast<char>(in.byte());
    // The reader takes the name as a C string, so the model must see the same cut at a NUL.
    section = section.c_str();
    std::string text = in.rest();

    Pairs want;
    int wantRc = model(text, section, want);

    std::istringstream stream(text);
    GenericList list;
    int rc = config_find_section(stream, section.c_str());
    // The body can be read only when the search succeeded, as the stream then stands just after
    // the header.
    if (rc == 0) rc = config_read_section(stream, list);
    KX_FUZZ_CHECK(rc == wantRc);
    // Checked on failure too: the pairs read before a faulty line must be the model's.
    KX_FUZZ_CHECK(list.count() == want.size());
    for (PRUint16 i = 0; i < list.count(); ++i) {
        auto* e = static_cast<KXConfigElem*>(list.get(i));
        KX_FUZZ_CHECK(want[i].first == e->name && want[i].second == e->value);
        delete e;
    }

    // The file entry gives the same pairs.
    if (!section.empty()) {
        std::string path = kxfuzz::writeScratch("section.rc", text);
        KXSectionRc rcfile;
        KX_FUZZ_CHECK(rcfile.read_config(path.c_str(), section.c_str()) == wantRc);
        // want also holds the pairs kept before a fault, so lookups are checked after a -1 result
        // as well.
        for (const auto& p : want) {
            const char* v = rcfile.get_value(p.first.c_str());
            KX_FUZZ_CHECK(v != nullptr);
            // The first pair of a name wins.
            for (const auto& q : want)
                if (q.first == p.first) {
                    // With k=1 and k=2 in want, both rounds of the outer loop expect "1".
                    KX_FUZZ_CHECK(q.second == v);
                    break;
                }
        }
    }
    return 0;
}
