// token_replace_bench TEMPLATE TARGET NAME=VALUE...: one TokenReplacer run; prints nothing
// on success, the thrown text and status 1 on failure.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "token_replacer.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TEMPLATE TARGET NAME=VALUE...\n", argv[0]);
        return 2;
    }
    std::vector<std::string> names, values;
    for (int i = 3; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (!eq) return 2;
        names.emplace_back(argv[i], static_cast<size_t>(eq - argv[i]));
        values.emplace_back(eq + 1);
    }
    TokenReplacer r(argv[1], argv[2]);
    try {
        for (size_t i = 0; i < names.size(); ++i) r.add(names[i].c_str(), values[i].c_str());
        r.replace();
    } catch (const char* text) {
        std::fprintf(stderr, "%s\n", text);
        return 1;
    }
    return 0;
}
