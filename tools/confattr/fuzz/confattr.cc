// confattr through its own main: a server.xml from the input and a parent,
// child and attribute name from it; the program ends with 0 or 1, and what
// it prints for VSCLASS/VS id is what the console's reader finds.
#include <cstdio>
#include <string>

#include "fuzz_check.h"
#include "fuzz_files.h"

int confattr_main(int argc, char** argv);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::Input in(data, size);
    std::string query;
    for (size_t n = in.byte() % 24; n > 0; --n) query += static_cast<char>(in.byte());
    query = query.c_str();
    std::string text = in.rest();
    // External entities would make the parser open files or URLs the input names.
    if (text.find("SYSTEM") != std::string::npos || text.find("PUBLIC") != std::string::npos) return 0;
    size_t blank = query.find(' ');
    std::string elements = blank == std::string::npos ? query : query.substr(0, blank);
    std::string attr = blank == std::string::npos ? "id" : query.substr(blank + 1);
    kxfuzz::writeScratch("server.xml", text);
    std::string dir = kxfuzz::scratchDir();
    std::string out;
    int rc = kxfuzz::runCapturingStdout(confattr_main, {"confattr", dir, elements, attr}, out);
    KX_FUZZ_CHECK(rc == 0 || rc == 1);
    if (rc == 1) KX_FUZZ_CHECK(out.empty());
    return 0;
}
