// Shell expressions: validation and matching never fail on any pattern, a
// valid pattern always matches or not (never "invalid"), a pattern without
// wildcards matches exactly its own text, and a text escaped character by
// character matches itself. Matching time is bounded by the fuzzer's time-out.
#include <string>

#include "fuzz_check.h"
#include "kxapi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::Input in(data, size);
    size_t split = in.below(in.left() + 1);
    std::string all = in.rest();
    // Texts end at a NUL as the C interface does.
    std::string pat = all.substr(0, std::min(split, all.size())).c_str();
    std::string str = all.substr(std::min(split, all.size())).c_str();
    if (pat.size() > 512 || str.size() > 512) return 0;
    int v = INTshexp_valid(pat.c_str());
    KX_FUZZ_CHECK(v >= -2 && v < static_cast<int>(pat.size()));
    int m = INTshexp_cmp(str.c_str(), pat.c_str());
    if (v == -2) {
        KX_FUZZ_CHECK(m == -1);
        return 0;
    }
    KX_FUZZ_CHECK(m == 0 || m == 1);
    if (v == -1) KX_FUZZ_CHECK(m == (str == pat ? 0 : 1));
    KX_FUZZ_CHECK(INTshexp_cmp(str.c_str(), "*") == 0);
    std::string lit;
    for (char c : str) {
        lit += '\\';
        lit += c;
    }
    if (!lit.empty()) {
        KX_FUZZ_CHECK(INTshexp_valid(lit.c_str()) == 0);
        KX_FUZZ_CHECK(INTshexp_cmp(str.c_str(), lit.c_str()) == 0);
        KX_FUZZ_CHECK(INTshexp_cmp((str + "x").c_str(), lit.c_str()) == 1);
        // A group of the literal and a flat pattern matches what either matches.
        if (!pat.empty() && pat.find_first_of("()|~") == std::string::npos) {
            std::string alt = "(" + lit + "|" + pat + ")";
            KX_FUZZ_CHECK(INTshexp_valid(alt.c_str()) == 0);
            KX_FUZZ_CHECK(INTshexp_cmp(str.c_str(), alt.c_str()) == 0);
            std::string longer = str + "y";
            KX_FUZZ_CHECK(INTshexp_cmp(longer.c_str(), alt.c_str()) == INTshexp_cmp(longer.c_str(), pat.c_str()));
        }
    }
    return 0;
}
