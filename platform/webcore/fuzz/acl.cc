// The ACL parser: a parsed list written as canonical text parses again, its
// canonical text is the same (parse, write, parse gives the same ACL), and
// both lists decide every user and right alike. The file reader gives each
// ACL of a file back verbatim and names them in order.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "aclapi.h"
#include "fuzz_check.h"
#include "fuzz_files.h"
#include "kxapi.h"

namespace {

struct List {
    explicit List(const char* text) : h(ACL_ParseString(nullptr, text)) {}
    ~List() { ACL_ListDestroy(nullptr, h); }
    ACLListHandle* h;
};

std::string decompose(ACLListHandle* h) {
    char* text = nullptr;
    KX_FUZZ_CHECK(ACL_Decompose(nullptr, &text, h) == 0 && text != nullptr);
    std::string s = text;
    INTsystem_free(text);
    return s;
}

// The ACL names of canonical text: its lines acl "name";
std::vector<std::string> names(const std::string& canonical) {
    std::vector<std::string> out;
    for (size_t pos = 0; (pos = canonical.find("acl \"", pos)) != std::string::npos; pos += 5) {
        if (pos != 0 && canonical[pos - 1] != '\n') continue;
        size_t end = canonical.find('"', pos + 5);
        if (end != std::string::npos) out.push_back(canonical.substr(pos + 5, end - pos - 5));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text = std::string(reinterpret_cast<const char*>(data), size).c_str();
    List first(text.c_str());
    if (!first.h) return 0;
    std::string canon = decompose(first.h);
    List second(canon.c_str());
    KX_FUZZ_CHECK(second.h != nullptr);
    KX_FUZZ_CHECK(decompose(second.h) == canon);

    std::vector<std::string> acls = names(canon);
    acls.push_back("no-such-acl");
    for (const auto& acl : acls)
        for (const char* user : {"anyone", "admin", "bob", "all", "*"})
            for (const char* right : {"read", "write", "execute", "delete", "info", "list", "all", "http_get"})
                KX_FUZZ_CHECK(ACL_EvalRight(nullptr, first.h, acl.c_str(), user, right) ==
                              ACL_EvalRight(nullptr, second.h, acl.c_str(), user, right));

    // The file reader over the same text.
    std::string path = kxfuzz::writeScratch("test.acl", text);
    char** fileNames = nullptr;
    KX_FUZZ_CHECK(ACL_FileGetNameList(nullptr, path.c_str(), &fileNames) == 0 && fileNames != nullptr);
    size_t n = 0;
    for (; fileNames[n]; ++n) {
        char* one = nullptr;
        KX_FUZZ_CHECK(ACL_FileGetAcl(nullptr, path.c_str(), fileNames[n], &one, 0) == 0 && one != nullptr);
        KX_FUZZ_CHECK(text.find(one) != std::string::npos);
        std::free(one);
        std::free(fileNames[n]);
    }
    std::free(fileNames);
    KX_FUZZ_CHECK(n + 1 == acls.size());
    return 0;
}
