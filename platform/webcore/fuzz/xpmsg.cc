// The message database reader: a file of "library:language:id=text" lines
// loads without fault; each text this file gives is returned with "\n"
// decoded; and every text of the cluster page that is a print format
// formats safely with the arguments the page passes (the sanitizers check
// the conversions against them).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "fuzz_check.h"
#include "fuzz_files.h"
#include "xpmsg.h"

namespace {

std::string unescape(const std::string& t) {
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else out += t[i];
    }
    return out;
}

void format(int id, const char* text) {
    char buf[512];
    switch (id) {
        case 10: case 12: case 15: case 16: case 17:
            std::snprintf(buf, sizeof buf, text, "name");
            break;
        case 11: case 19:
            std::snprintf(buf, sizeof buf, text, "https", "host", 8443);
            break;
        case 20:
            std::snprintf(buf, sizeof buf, text, "a", "b", "c");
            break;
        default: break;
    }
}

}  // namespace

#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    kxfuzz::writeScratch("messages.txt", text);
    KX_FUZZ_CHECK(XP_InitStringDatabase(kxfuzz::scratchDir().c_str(), "messages.txt") == 0);

    // The last line of a key wins; keys of no built-in text keep their text.
    std::map<std::tuple<std::string, std::string, long>, std::string> lastOf;
    for (size_t pos = 0; pos <= text.size();) {
        size_t nl = text.find('\n', pos);
        std::string l = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.empty() || l[0] == '#') continue;
        size_t c1 = l.find(':'), c2 = c1 == std::string::npos ? c1 : l.find(':', c1 + 1);
        size_t eq = c2 == std::string::npos ? c2 : l.find('=', c2 + 1);
        if (eq == std::string::npos) continue;
        std::string lib = l.substr(0, c1), lang = l.substr(c1 + 1, c2 - c1 - 1), idText = l.substr(c2 + 1, eq - c2 - 1);
        char* end = nullptr;
        long id = std::strtol(idText.c_str(), &end, 10);
        if (idText.empty() || *end || id < 0 || id > 1000000) continue;
        if (lib == "cgiadmin" || lib.find('\0') != std::string::npos || lang.find('\0') != std::string::npos) continue;
        lastOf[{lib, lang, id}] = unescape(l.substr(eq + 1));
    }
    for (const auto& [key, want] : lastOf) {
        const auto& [lib, lang, id] = key;
        const char* got = XP_GetStringFromDatabase(lib.c_str(), lang.c_str(), static_cast<int>(id));
        if (std::strcmp(want.c_str(), got) != 0) std::fprintf(stderr, "%s:%s:%ld: want [%s] got [%s]\n", lib.c_str(), lang.c_str(), id, want.c_str(), got);
        KX_FUZZ_CHECK(std::strcmp(want.c_str(), got) == 0);
    }
    // Whatever the file held, the page's formats stay safe in any language.
    for (const char* lang : {"en", "fr", "de", ""})
        for (int id : {10, 11, 12, 15, 16, 17, 19, 20}) format(id, XP_GetStringFromDatabase("cgiadmin", lang, id));
    return 0;
}
