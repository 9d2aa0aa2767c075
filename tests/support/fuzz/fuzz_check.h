// fuzz_check.h - property checks of the fuzz targets.
// A failed check prints the condition and aborts, in every build type (the
// normal build defines NDEBUG), so libFuzzer and the replay main both see it.
#ifndef KX_FUZZ_CHECK_H
#define KX_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#define KX_FUZZ_CHECK(cond)                                                              \
    do {                                                                                 \
        if (!(cond)) {                                                                   \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

namespace kxfuzz {

// Reads fuzz input front to back: the targets take split points and choices
// from it, the rest is the text under test.
class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
    // One byte (0 once the input is used up).
    uint8_t byte() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    // A value in [0, bound) from one or two bytes; 0 for bound 0.
    size_t below(size_t bound) {
        if (bound == 0) return 0;
        size_t v = byte();
        if (bound > 256) v = (v << 8) | byte();
        return v % bound;
    }
    // The rest of the input as text.
    std::string rest() {
        std::string s(reinterpret_cast<const char*>(p_), n_);
        p_ += n_;
        n_ = 0;
        return s;
    }
    size_t left() const { return n_; }

private:
    const uint8_t* p_;
    size_t n_;
};

// Held while a target runs code that may end the process (the administration
// library's result pages call exit): an exit then aborts, so the fuzzer
// records the input instead of stopping without a word.
class ExitIsAFinding {
public:
    ExitIsAFinding() {
        static bool registered = (std::atexit(onExit), true);
        (void)registered;
        running() = true;
    }
    ~ExitIsAFinding() { running() = false; }
    ExitIsAFinding(const ExitIsAFinding&) = delete;
    ExitIsAFinding& operator=(const ExitIsAFinding&) = delete;

private:
    static bool& running() {
        static bool r = false;
        return r;
    }
    static void onExit() {
        if (!running()) return;
        std::fprintf(stderr, "fuzz check failed: the process exited during an input\n");
        std::abort();
    }
};

// True when every CR or LF in s belongs to a folded line: CR LF (or LF)
// followed by a blank or tab, which the HTTP parsers keep inside a value.
inline bool onlyFoldedBreaks(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            if (i + 1 >= s.size() || s[i + 1] != '\n') return false;
            ++i;
        }
        if (s[i] == '\n' && (i + 1 >= s.size() || (s[i + 1] != ' ' && s[i + 1] != '\t'))) return false;
    }
    return true;
}

}  // namespace kxfuzz

#endif
