// The message database: texts by (library, language, id).
#include "xpmsg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Keeps message texts in one process-wide map, loaded from a text file and read back by library,
// language and id. XP_InitStringDatabase parses the lines and keeps a text only if it carries the
// same conversion letters as the compiled-in one of that id. XP_GetStringFromDatabase tries the
// asked language, then "en", then the compiled-in table, and ends at an empty string rather than
// null. The map has no lock, so load before threads start to look texts up.
struct Builtin {
    int id;
    const char* text;
};

// English texts of the cluster join page ("cgiadmin"), with the
// conversions the page passes.
const Builtin kCgiadmin[] = {
    {1, "Missing REQUEST_METHOD"},
    {2, "This program must be run as a CGI program."},
    {5, "This request method is not supported."},
    {8, "Missing product list"},
    {9, "The remote administration server sent no servers.lst section."},
    {10, "Added the servers of %s to the cluster."},
    {11, "Joining the servers of %s://%s:%d<BR>\n"},
    {12, "Updated the product list %s<BR>\n"},
    {13, "Missing instance list"},
    {14, "The remote administration server sent no servers-instance.lst section."},
    {15, "The instance %s is already in the cluster.<BR>\n"},
    {16, "Could not write %s<BR>\n"},
    {17, "Removed %s again.<BR>\n"},
    {19, "%s %s (error %d)<BR>\n"},
    {20, "%s %s: %s<BR>\n"},
};

using Key = std::tuple<std::string, std::string, int>;

std::map<Key, std::string>& table() {
    static std::map<Key, std::string> t;
    return t;
}

// Built-in texts exist for one library and ignore the language; null tells the loader there is
// nothing to check against, and the lookup that there is no last resort.
const char* builtin(const std::string& library, int id) {
    if (library != "cgiadmin") return nullptr;
    for (const auto& b : kCgiadmin)
        if (b.id == id) return b.text;
    return nullptr;
}

// The conversions of a print format, each its length modifiers and its
// letter ("%%" is none; "%ls" is not "%s": it reads another argument type);
// false when a conversion is cut off or uses '*' or '$'.
bool conversions(const std::string& format, std::string* out) {
    out->clear();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        if (i < format.size() && format[i] == '%') continue;
        while (i < format.size() && format[i] != '\0' && std::strchr("-+ #0123456789.", format[i])) ++i;
        while (i < format.size() && format[i] != '\0' && std::strchr("hlLqjzt", format[i])) out->push_back(format[i++]);
        if (i >= format.size() || format[i] == '*' || format[i] == '$') return false;
        out->push_back(format[i]);
    }
    return true;
}

// True when text may stand for the built-in text: either it is no print
// format at all (no built-in conversions) or it carries the same ones.
bool formatMatches(const char* builtinText, const std::string& text) {
    std::string want, got;
    conversions(builtinText, &want);
    if (!conversions(text, &got)) return false;
    // Order counts as well as number: text 11 gives "ssd", so a translation that moves %d to the
    // front gives "dss" and is refused.
    return want == got;
}

std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

extern "C" int XP_InitStringDatabase(const char* dir, const char* file) {
    if (!dir || !file) return -1;
    std::string path = std::string(dir) + "/" + file;
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return -1;
    std::string line;
    int c;
    auto take = [&](const std::string& l) {
        if (l.empty() || l[0] == '#') return;
        size_t c1 = l.find(':');
        size_t c2 = c1 == std::string::npos ? c1 : l.find(':', c1 + 1);
        size_t eq = c2 == std::string::npos ? c2 : l.find('=', c2 + 1);
        if (eq == std::string::npos) return;
        std::string library = l.substr(0, c1), language = l.substr(c1 + 1, c2 - c1 - 1);
        std::string idText = l.substr(c2 + 1, eq - c2 - 1);
        char* end = nullptr;
        long id = std::strtol(idText.c_str(), &end, 10);
        if (idText.empty() || *end || id < 0 || id > 1000000) return;
        std::string text = unescape(l.substr(eq + 1));
        const char* b = builtin(library, static_cast<int>(id));
        if (b && !formatMatches(b, text)) {
            std::fprintf(stderr, "%s: text %s:%s:%ld has the wrong conversions; the built-in text is used\n",
                         path.c_str(), library.c_str(), language.c_str(), id);
            text = b;
        }
        table()[Key{library, language, static_cast<int>(id)}] = text;
    };
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            take(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    // A last line without its line feed loses its CR all the same.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    take(line);
    std::fclose(f);
    return 0;
}

// The result belongs to the table or to static storage and must not be freed. A pointer into the
// table holds until a later load assigns the same key.
extern "C" const char* XP_GetStringFromDatabase(const char* library, const char* language, int id) {
    std::string lib = library ? library : "";
    for (const char* lang : {language ? language : "en", "en"}) {
        auto it = table().find(Key{lib, lang, id});
        if (it != table().end()) return it->second.c_str();
    }
    const char* b = builtin(lib, id);
    return b ? b : "";
}
