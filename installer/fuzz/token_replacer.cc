// The template token replacer against a model of its rules: tokens, a
// delimiter and a text from the input; replaceAllTokens on the text, and
// replace() on the text as a template file (read in pieces of a line or of
// 8191 characters), must give what the model gives.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_files.h"
#include "token_replacer.h"

namespace {

struct Tok {
    std::string name;
    std::string value;
    bool null;
};

const Tok* lookup(const std::vector<Tok>& toks, std::string_view name) {
    for (const auto& t : toks)
        if (name == t.name) return &t;
    return nullptr;
}

// The documented rules for one piece of text.
std::string model(std::string_view text, const std::string& d, const std::vector<Tok>& toks) {
    std::string out;
    const size_t n = d.size();
    while (!text.empty()) {
        size_t p = text.find(d);
        if (p == std::string_view::npos || p + 2 * n + 1 > text.size()) {
            out.append(text);
            break;
        }
        size_t q = text.find(d, p + n);
        if (q == std::string_view::npos) {
            out.append(text);
            break;
        }
        std::string_view name = text.substr(p + n, q - p - n);
        const Tok* t = name.empty() ? nullptr : lookup(toks, name);
        if (t && !t->null) {
            out.append(text.substr(0, p));
            out += t->value;
        } else {
            out.append(text.substr(0, q + n));
        }
        text.remove_prefix(q + n);
    }
    return out;
}

std::string take(kxfuzz::Input& in, size_t max) {
    size_t n = in.byte() % (max + 1);
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>(in.byte());
    return s.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::Input in(data, size);
    std::string delim = take(in, 4);
    size_t count = in.byte() % 8;
    std::vector<Tok> toks;
    for (size_t i = 0; i < count; ++i) {
        Tok t;
        t.name = take(in, 6);
        t.value = take(in, 8);
        t.null = (in.byte() & 7) == 0;
        toks.push_back(std::move(t));
    }
    std::string text = in.rest();
    std::string d = delim.empty() ? TokenReplacer::DEFAULT_TOKEN_DELIMITER : delim;

    std::string tmpl = kxfuzz::writeScratch("template", text);
    std::string target = kxfuzz::scratchDir() + "/target";
    std::string whole;
    {
        TokenReplacer r(tmpl.c_str(), target.c_str());
        if (!delim.empty()) r.setTokenDelimiter(delim.c_str());
        for (const auto& t : toks) r.add(t.name.c_str(), t.null ? nullptr : t.value.c_str());
        for (const auto& t : toks) {
            const Tok* first = lookup(toks, t.name);
            const char* v = r.getValue(t.name.c_str());
            KX_FUZZ_CHECK(first->null ? v == nullptr : v != nullptr && first->value == v);
        }
        std::string cText = text.c_str();
        r.replaceAllTokens(cText.c_str(), whole);
        KX_FUZZ_CHECK(whole == model(cText, d, toks));
        try {
            r.replace();
        } catch (const char* msg) {
            std::fprintf(stderr, "replace threw: %s\n", msg);
            KX_FUZZ_CHECK(false);
        }
    }
    // The template in pieces: up to and including a line feed, at most 8191 characters.
    std::string want;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        if (end - pos > TokenReplacer::kPieceLimit) end = pos + TokenReplacer::kPieceLimit;
        want += model(std::string_view(text).substr(pos, end - pos), d, toks);
        pos = end;
    }
    KX_FUZZ_CHECK(kxfuzz::readScratch(target) == want);
    return 0;
}
