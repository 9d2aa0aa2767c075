// confmerge's line rules, through its own main, against a small model: the
// source's first library line (of either kind, with a line feed added when it
// lacks one) replaces the target's lines of its kind, the target's lines of
// the other kind are dropped, every other line is copied byte for byte.
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_text.h"
#include "fuzz_files.h"

int confmerge_main(int argc, char** argv);

namespace {

int kindOf(const std::string& line) {
    if (line.compare(0, 20, "KX-search-engine-lib") == 0) return 1;
    if (line.compare(0, 13, "KX-loader-lib") == 0) return 2;
    return 0;
}

std::string model(const std::string& source, const std::string& target) {
    int kind = 0;
    std::string saved;
    for (const auto& l : kxfuzz::lines(source)) {
        if ((kind = kindOf(l)) != 0) {
            saved = l.back() == '\n' ? l : l + "\n";
            break;
        }
    }
    std::string out;
    for (const auto& l : kxfuzz::lines(target)) {
        int k = kindOf(l);
        if (k == 0) out += l;
        else if (k == kind) out += saved;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::Input in(data, size);
    std::string all = in.rest();
    size_t split = all.find("\n--\n");
    std::string source = split == std::string::npos ? all : all.substr(0, split + 1);
    std::string target = split == std::string::npos ? std::string() : all.substr(split + 4);
    std::string src = kxfuzz::writeScratch("source.conf", source);
    std::string tgt = kxfuzz::writeScratch("target.conf", target);
    std::string out;
    int rc = kxfuzz::runCapturingStdout(confmerge_main, {"confmerge", src, tgt}, out);
    KX_FUZZ_CHECK(rc == 0);
    KX_FUZZ_CHECK(out == model(source, target));
    return 0;
}
