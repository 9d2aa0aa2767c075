// The instance's security options record, read from config/security.opts.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "adm.h"
#include "admin/atomic_file.h"
#include "admin/paths.h"

namespace {

// Loads the instance's option numbers into a record that outlives the call and returns a pointer
// to it. GetBrontalSecurityOptions reads the whole file, lets parseNumbers check it, and accepts
// it only with at least this many numbers; extra ones are kept.
constexpr size_t kMembers = 23;

// Whitespace-separated decimal integers that fit 32 bits; false on anything else.
bool parseNumbers(const std::string& text, std::vector<int32_t>& out) {
    const char* p = text.c_str();
    while (true) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
        if (!*p) return true;
        char* end = nullptr;
        errno = 0;
        long v = std::strtol(p, &end, 10);
        if (end == p || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
        // A number must end at a blank or at the end of the text, so "12,5" fails at the comma.
        if (*end && !(*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r' || *end == '\f' || *end == '\v'))
            return false;
        out.push_back(static_cast<int32_t>(v));
        p = end;
    }
}

}  // namespace

extern "C" const int32_t* GetBrontalSecurityOptions(void) {
    auto path = adm::paths::instanceConfigFile("security.opts");
    if (!path) return nullptr;
    auto text = adm::readWhole(*path);
    if (!text) return nullptr;
    static auto* record = new std::vector<int32_t>;
    // Parsing into a local leaves the earlier record intact on failure. A later success replaces
    // its storage, so pointers returned before must no longer be used.
    std::vector<int32_t> numbers;
    if (!parseNumbers(*text, numbers) || numbers.size() < kMembers) return nullptr;
    *record = std::move(numbers);
    return record->data();
}
