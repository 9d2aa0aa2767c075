// The category list file reader.
#include "catlist.h"

#include <cstring>

#include "kxapi.h"

namespace {

const char kCategory[] = "--Category:";
const char kOption[] = "--Option:";

// The first LF and the first CR of the line each end it.
void cutLineEnds(char* line) {
    if (char* lf = std::strchr(line, '\n')) *lf = '\0';
    if (char* cr = std::strchr(line, '\r')) *cr = '\0';
}

bool permitted(const std::string& option, const char* permissions) {
    if (!permissions) return true;
    if (option.find(',') == std::string::npos) return false;
    return INTshexp_cmp(option_program(option).c_str(), permissions) == 0;
}

}  // namespace

std::string option_program(const std::string& option) {
    std::string program = option.substr(0, option.find(','));
    return program.substr(0, program.find('?'));
}

std::vector<catstruct> read_catlist(FILE* f, const char* permissions) {
    std::vector<catstruct> cats;
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == ';' || line[0] == '\n' || line[0] == '\r') continue;
        if (std::strncmp(line, kCategory, sizeof kCategory - 1) == 0) {
            cutLineEnds(line);
            const char* text = std::strchr(line, ':') + 1;
            const char* comma = std::strchr(text, ',');
            if (!comma) continue;
            if (!cats.empty() && cats.back().options.empty()) cats.pop_back();
            cats.push_back({std::string(text, static_cast<size_t>(comma - text)), std::string(comma + 1), {}});
        } else if (std::strncmp(line, kOption, sizeof kOption - 1) == 0) {
            cutLineEnds(line);
            if (cats.empty()) continue;
            std::string option(std::strchr(line, ':') + 1);
            if (permitted(option, permissions)) cats.back().options.push_back(option);
        }
    }
    if (!cats.empty() && cats.back().options.empty()) cats.pop_back();
    return cats;
}
