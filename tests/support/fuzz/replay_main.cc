// replay_main.cc - runs a fuzz target without libFuzzer.
// Every argument is an input file or a directory of input files (a seed
// corpus). Each input runs as it is, then as a fixed set of variants derived
// from it (truncations, byte changes, insertions, deletions, splices with the
// other inputs), so the normal build exercises each target briefly and the
// same way on every run.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr int kVariantsPerInput = 200;

void collect(const std::string& path, std::vector<std::string>& files) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    if (!S_ISDIR(st.st_mode)) {
        files.push_back(path);
        return;
    }
    DIR* d = opendir(path.c_str());
    if (d == nullptr) {
        std::fprintf(stderr, "replay: cannot list %s\n", path.c_str());
        std::exit(2);
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') names.push_back(path + "/" + e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) collect(n, files);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string* g_current = nullptr;

// On a failed check (abort) or a crash: the input that ran, C-escaped, on
// standard error, so a failure in CI shows what to add to the corpus.
void showInput(int sig) {
    if (g_current) {
        std::fprintf(stderr, "replay: failing input (%zu bytes): \"", g_current->size());
        for (unsigned char c : *g_current) {
            if (c == '\\' || c == '"') std::fprintf(stderr, "\\%c", c);
            else if (c >= 0x20 && c < 0x7f) std::fputc(c, stderr);
            else std::fprintf(stderr, "\\x%02x\"\"", c);
        }
        std::fprintf(stderr, "\"\n");
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void run(const std::string& s) {
    // A copy of exactly size bytes, so reading past the end is caught by the sanitizers.
    std::vector<uint8_t> buf(s.begin(), s.end());
    g_current = &s;
    LLVMFuzzerTestOneInput(buf.empty() ? nullptr : buf.data(), buf.size());
    g_current = nullptr;
}

struct Rng {
    uint64_t s;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
};

std::string variant(const std::string& in, const std::vector<std::string>& all, Rng& rng) {
    std::string s = in;
    static const char kBytes[] = {'\0', '\r', '\n', ' ', '\t', '"', '\\', '=', '%', '&', '#', '[', ']',
                                  '<', '>', '*', '?', '(', ')', '|', '$', ':', ';', ',', '/', '\x7f', '\xff'};
    int steps = 1 + static_cast<int>(rng.below(3));
    for (int i = 0; i < steps; ++i) {
        size_t at = rng.below(s.size() + 1);
        switch (rng.below(6)) {
            case 0: s.resize(at); break;
            case 1:
                if (!s.empty()) s[rng.below(s.size())] = kBytes[rng.below(sizeof kBytes)];
                break;
            case 2: s.insert(at, 1, kBytes[rng.below(sizeof kBytes)]); break;
            case 3: s.erase(at, rng.below(16)); break;
            case 4: s.insert(at, s.substr(rng.below(s.size() + 1), rng.below(32))); break;
            default: {
                const std::string& o = all[rng.below(all.size())];
                s = s.substr(0, at) + o.substr(rng.below(o.size() + 1));
            }
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGABRT, showInput);
    std::signal(SIGSEGV, showInput);
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) collect(argv[i], files);
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s corpus-dir-or-file...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> inputs;
    for (const auto& f : files) inputs.push_back(slurp(f));
    size_t runs = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::fprintf(stderr, "replay: %s\n", files[i].c_str());
        run(inputs[i]);
        ++runs;
        Rng rng{0x9e3779b97f4a7c15ULL ^ (i + 1)};
        for (int v = 0; v < kVariantsPerInput; ++v, ++runs) run(variant(inputs[i], inputs, rng));
    }
    std::fprintf(stderr, "replay: %zu inputs, %zu runs, no failure\n", inputs.size(), runs);
    return 0;
}
