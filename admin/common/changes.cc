// changes.cc - change-log lines held back until their change is on disk.
#include "changes.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "adm.h"

namespace admin {

namespace {

std::vector<std::pair<std::string, std::string>>& held() {
    // The list is never deleted, so it stays usable while static objects are destroyed at exit.
    static auto* lines = new std::vector<std::pair<std::string, std::string>>;
    return *lines;
}

}  // namespace

void holdChange(const char* label, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    va_copy(copy, ap);
    // This first pass only measures. It consumes its va_list, hence the copy; ap is kept for the
    // real formatting.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(&text[0], text.size() + 1, format, ap);
    va_end(ap);
    held().emplace_back(label, std::move(text));
}

void writeHeldChanges() {
    // The text goes through "%s" because a '%' in it must not be formatted again.
    for (const auto& line : held()) log_change(line.first.c_str(), "%s", line.second.c_str());
    held().clear();
}

}  // namespace admin
