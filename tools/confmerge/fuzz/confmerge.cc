// confmerge's line rules, through its own main, against a small model: the
// source's first library line (of either kind, with a line feed added when it
// lacks one) replaces the target's lines of its kind, the target's lines of
// the other kind are dropped, every other line is copied byte for byte.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_files.h"

int confmerge_main(int argc, char** argv);

namespace {

int kindOf(const std::string& line) {
    if (line.compare(0, 20, "KX-search-engine-lib") == 0) return 1;
    if (line.compare(0, 13, "KX-loader-lib") == 0) return 2;
    return 0;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        out.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

std::string model(const std::string& source, const std::string& target) {
    int kind = 0;
    std::string saved;
    for (const auto& l : lines(source)) {
        if ((kind = kindOf(l)) != 0) {
            saved = l.back() == '\n' ? l : l + "\n";
            break;
        }
    }
    std::string out;
    for (const auto& l : lines(target)) {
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
    std::string outPath = kxfuzz::scratchDir() + "/out";

    std::fflush(stdout);
    int saved = dup(1);
    int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    KX_FUZZ_CHECK(saved >= 0 && fd >= 0 && dup2(fd, 1) == 1);
    close(fd);
    std::string prog = "confmerge";
    char* argv[] = {&prog[0], &src[0], &tgt[0], nullptr};
    int rc = confmerge_main(3, argv);
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);

    KX_FUZZ_CHECK(rc == 0);
    KX_FUZZ_CHECK(kxfuzz::readScratch(outPath) == model(source, target));
    return 0;
}
