// Message texts: the numbered texts of admmsg.txt and the ICU bundle helpers.
#include <unicode/ures.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "adm.h"
#include "admin/atomic_file.h"
#include "admin/paths.h"
#include "admin/state.h"

namespace {

// admmsg.txt, read once: "number=text" lines; other lines are ignored.
const std::map<int, std::string>& messages() {
    // Serves user-visible texts from a numbered message file and from ICU bundles. get_msg looks
    // numbers up in a table that is built on first use. Bundle texts are fetched by key and
    // converted to UTF-8. Ownership differs: get_msg results are kept until exit, while
    // get_resource_string_icu returns a heap block that the caller frees, also when it holds an
    // error text.
    static std::map<int, std::string>* table = nullptr;
    if (table) return *table;
    // The table is set before the file is read, so a missing file leaves it empty for good and
    // get_msg falls back to "message 42" for 42.
    table = new std::map<int, std::string>;
    auto path = adm::paths::messageFile("admmsg.txt");
    if (!path) return *table;
    for (const std::string& text : adm::readLines(*path).value_or(std::vector<std::string>())) {
        size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        char* end = nullptr;
        long n = std::strtol(text.c_str(), &end, 10);
        // The number must reach right up to the '=': "12=Hello" is taken, "12 =Hello" is skipped.
        // For a repeated number, emplace keeps the first text.
        if (end != text.c_str() + eq) continue;
        table->emplace(static_cast<int>(n), text.substr(eq + 1));
    }
    return *table;
}

char* missingKey(const char* key) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "Internal Error: Could not get info from resource bundle for key:%s",
                  key ? key : "");
    return strdup(buf);
}

}  // namespace

extern "C" {

char* get_msg(int number) {
    const auto& table = messages();
    auto it = table.find(number);
    if (it != table.end()) return adm::keep(it->second);
    return adm::keep("message " + std::to_string(number));
}

struct UResourceBundle* get_icu_resource(const char* name, const char* locale) {
    auto package = adm::paths::messageFile(name);
    if (!package) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UResourceBundle* b = ures_open(package->c_str(), locale, &status);
    // ICU warnings, such as falling back to another locale's bundle, are not failures, so such a
    // bundle is returned.
    if (U_FAILURE(status)) {
        if (b) ures_close(b);
        return nullptr;
    }
    return b;
}

char* get_resource_string_icu(struct UResourceBundle* b, const char* key) {
    if (!b) return strdup("Internal Error: Null Resource Bundle");
    if (!key) return missingKey(key);
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = 0;
    const UChar* text = ures_getStringByKey(b, key, &len, &status);
    if (U_FAILURE(status) || !text) return missingKey(key);
    // One UTF-16 unit needs at most 3 bytes in UTF-8, so 4 per unit plus 1 leaves room for the NUL
    // written below: 10 units get 41 bytes.
    int32_t cap = len * 4 + 1;
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(cap)));
    if (!out) return missingKey(key);
    status = U_ZERO_ERROR;
    int32_t written = 0;
    u_strToUTF8(out, cap, &written, text, len, &status);
    if (U_FAILURE(status)) {
        std::free(out);
        return missingKey(key);
    }
    out[written] = '\0';
    return out;
}

void close_icu_resource(struct UResourceBundle* b) {
    if (b) ures_close(b);
}

}  // extern "C"
