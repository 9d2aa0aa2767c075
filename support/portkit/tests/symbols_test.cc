// Exported names: the C entry points live in libportkit alone, the support classes in
// libkxsupport alone, and the three support libraries export nothing beyond their classes.
#include <dirent.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kxtest.h"

namespace {

// Returns bare file names, sorted so failures come out in a stable order. The suffix must be
// exactly ".so": "libportkit.so" passes, "libportkit.so.1" does not. A directory that can't be
// opened gives an empty list, which the callers' ASSERT_NE on an expected library turns into a
// failure.
std::vector<std::string> librariesInBuild() {
    std::vector<std::string> libs;
    std::string dir = kxtest::buildDir() + "/lib";
    DIR* d = opendir(dir.c_str());
    if (d == NULL) return libs;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) libs.push_back(name);
    }
    closedir(d);
    std::sort(libs.begin(), libs.end());
    return libs;
}

// The dynamic symbols a library defines (mangled).
std::set<std::string> definedSymbols(const std::string& lib) {
    // -D reads the dynamic symbol table and --defined-only drops imports, so a library that merely
    // calls ThreadMain is not counted as exporting it.
    kxtest::RunResult r = kxtest::run({"/usr/bin/nm", "-D", "--defined-only", kxtest::buildDir() + "/lib/" + lib});
    EXPECT_EQ(0, r.status) << lib << ": " << r.err;
    std::set<std::string> names;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // A line such as "0000000000001139 T ThreadMain" gives three fields; a line with fewer
        // fails the extraction and is skipped. Anything from '@' on, the symbol version, is cut
        // off, and a name without '@' is kept whole.
        std::istringstream fields(line);
        std::string addr, type, name;
        // AddressSanitizer adds an "__odr_asan." indicator beside each exported variable.
        if (fields >> addr >> type >> name && name.rfind("__odr_asan", 0) != 0)
            names.insert(name.substr(0, name.find('@')));
    }
    return names;
}

// compare() clamps to the length of s, so a name shorter than the prefix is simply unequal.
bool startsWithAny(const std::string& s, const std::vector<std::string>& prefixes) {
    for (const std::string& p : prefixes)
        if (s.compare(0, p.size(), p) == 0) return true;
    return false;
}

// Mangled-name prefixes of the support classes' members, const or not.
const std::vector<std::string> kSupportClassPrefixes = {
    "_ZN6DynBuf",       "_ZNK6DynBuf",       "_ZN8KXString",    "_ZNK8KXString",
    "_ZN11KXTokenizer", "_ZNK11KXTokenizer", "_ZN11GenericList", "_ZNK11GenericList",
};

TEST(Exports, CEntryPointsOnlyInPortkit) {
    std::vector<std::string> libs = librariesInBuild();
    // Without this check an empty or wrong lib directory would let the loop below pass having
    // tested nothing.
    ASSERT_NE(libs.end(), std::find(libs.begin(), libs.end(), "libportkit.so"));
    for (const std::string& lib : libs) {
        std::set<std::string> names = definedSymbols(lib);
        // These names are looked up unmangled, so an entry point that lost its C linkage would be
        // missing here and fail for libportkit.so.
        for (const char* entry : {"ThreadMain", "PR_NewSink", "PR_NewBuffer"}) {
            bool defined = names.count(entry) != 0;
            EXPECT_EQ(lib == "libportkit.so", defined) << entry << " in " << lib;
        }
    }
}

TEST(Exports, SupportClassesOnlyInKxsupport) {
    std::vector<std::string> libs = librariesInBuild();
    ASSERT_NE(libs.end(), std::find(libs.begin(), libs.end(), "libkxsupport.so"));
    for (const std::string& lib : libs) {
        for (const std::string& name : definedSymbols(lib)) {
            // EmptyString is compared whole because a variable at global scope keeps its plain
            // name in the symbol table, while class members carry a mangled prefix.
            bool support = name == "EmptyString" || startsWithAny(name, kSupportClassPrefixes);
            if (lib == "libkxsupport.so")
                EXPECT_TRUE(support) << "libkxsupport.so exports " << name;
            else
                EXPECT_FALSE(support) << lib << " exports " << name;
        }
    }
}

TEST(Exports, SectionReaderExportsItsClassesAndFunctions) {
    // The number in a mangled name is the length of the identifier after it, so renaming a class
    // or function means changing both. "_ZN" covers non-const members only; a const member would
    // start with "_ZNK" and fail the test.
    const std::vector<std::string> own = {"_ZN12KXConfigElem", "_ZN11KXSectionRc", "_Z19config_find_section",
                                          "_Z19config_read_section"};
    std::set<std::string> names = definedSymbols("libsectionrc.so");
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) EXPECT_TRUE(startsWithAny(name, own)) << "libsectionrc.so exports " << name;
}

}  // namespace
