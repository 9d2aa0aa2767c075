// Query and form-body decoding of the administration library: the field
// table that get_begin (query) and post_begin (body on a stream) build holds,
// for each name, the first value given, decoded as an independent decoder
// decodes it ('+' a blank, %XX a byte, other '%' kept).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "adm.h"
#include "fuzz_check.h"
#include "fuzz_text.h"

namespace {

std::string decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') out += ' ';
        else if (s[i] == '%' && i + 2 < s.size() && kxfuzz::hexValue(s[i + 1]) >= 0 && kxfuzz::hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(kxfuzz::hexValue(s[i + 1]) * 16 + kxfuzz::hexValue(s[i + 2]));
            i += 2;
        } else out += s[i];
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> model(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = 0;
    while (pos <= body.size()) {
        size_t amp = body.find('&', pos);
        if (amp == std::string::npos) amp = body.size();
        std::string pair = body.substr(pos, amp - pos);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            std::string name = decode(pair.substr(0, eq));
            std::string value = eq == std::string::npos ? "" : decode(pair.substr(eq + 1));
            bool seen = false;
            for (const auto& f : out) seen = seen || f.first == name;
            if (!seen) out.emplace_back(name, value);
        }
        pos = amp + 1;
    }
    return out;
}

void check(const std::vector<std::pair<std::string, std::string>>& want) {
    // get_cgi_var's copies live until exit (one request per process): a few per input.
    int copies = 0;
    for (const auto& f : want) {
        if (f.first.find('\0') != std::string::npos) continue;  // no C name reaches it
        // A value holding NUL would end the request (report_error): not asked for.
        if (f.second.find('\0') != std::string::npos) continue;
        if (copies++ < 4) {
            char* v = get_cgi_var(f.first.c_str(), nullptr, nullptr);
            if (f.second.empty()) KX_FUZZ_CHECK(v == nullptr);
            else KX_FUZZ_CHECK(v != nullptr && f.second == v);
        }
        bool truthy = false;
        for (const char* w : {"1", "true", "yes", "on"}) truthy = truthy || strcasecmp(f.second.c_str(), w) == 0;
        KX_FUZZ_CHECK(get_cgi_bool(f.first.c_str()) == (truthy ? 1 : 0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::ExitIsAFinding guard;
    std::string body(reinterpret_cast<const char*>(data), size);
    auto want = model(body);

    unsetenv("CONTENT_LENGTH");
    FILE* in = fmemopen(body.empty() ? nullptr : &body[0], body.size(), "r");
    if (body.empty()) in = std::fopen("/dev/null", "r");
    KX_FUZZ_CHECK(in != nullptr);
    post_begin(in);
    std::fclose(in);
    check(want);

    // The same with the length announced.
    std::string len = std::to_string(body.size());
    setenv("CONTENT_LENGTH", len.c_str(), 1);
    in = body.empty() ? std::fopen("/dev/null", "r") : fmemopen(&body[0], body.size(), "r");
    post_begin(in);
    std::fclose(in);
    unsetenv("CONTENT_LENGTH");
    check(want);

    // A query is a C text: it ends at the first NUL.
    std::string query = body.c_str();
    get_begin(&query[0]);
    check(model(query));
    return 0;
}
