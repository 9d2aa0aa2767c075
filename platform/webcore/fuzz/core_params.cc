// The shared parameter scanner: the spans it reports lie inside the text and
// hold what it decoded, parseParams agrees with it, and the parameters written
// back quoted scan again as the same names and values.
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_text.h"
#include "runtime/confline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<kxcore::ParamSpan> spans;
    std::string err;
    bool ok = kxcore::scanParams(text, spans, err);
    KX_FUZZ_CHECK(ok || !err.empty());
    size_t prev = 0;
    for (const auto& p : spans) {
        KX_FUZZ_CHECK(prev <= p.begin && p.begin < p.rawBegin && p.rawBegin <= p.rawEnd && p.rawEnd <= p.end &&
                      p.end <= text.size());
        KX_FUZZ_CHECK(!p.name.empty() && text.compare(p.begin, p.name.size(), p.name) == 0);
        KX_FUZZ_CHECK(text[p.begin + p.name.size()] == '=');
        if (!p.quoted) KX_FUZZ_CHECK(text.compare(p.rawBegin, p.rawEnd - p.rawBegin, p.value) == 0);
        else KX_FUZZ_CHECK(text[p.rawBegin - 1] == '"' && text[p.rawEnd] == '"' && p.end == p.rawEnd + 1);
        prev = p.end;
    }
    kxcore::ParamList pairs;
    std::string err2;
    KX_FUZZ_CHECK(kxcore::parseParams(text, pairs, err2) == ok && err2 == err);
    KX_FUZZ_CHECK(pairs.size() == spans.size());
    if (!ok) return 0;
    std::string again;
    for (const auto& p : pairs) again += p.first + "=" + kxfuzz::confQuoted(p.second) + " ";
    kxcore::ParamList pairs2;
    KX_FUZZ_CHECK(kxcore::parseParams(again, pairs2, err));
    KX_FUZZ_CHECK(pairs2 == pairs);
    return 0;
}
