// keyvalue_kit.h - helpers for tests of the key=value configuration pages.
#ifndef ADMTEST_KEYVALUE_KIT_H
#define ADMTEST_KEYVALUE_KIT_H

#include <sys/types.h>

#include <string>

#include "cgi_driver.h"
#include "page_fixture.h"

namespace admtest {

// What tells a rewritten file from an untouched one.
struct FileStamp {
    ino_t inode = 0;
    long long mtimeNs = -1;
    bool operator==(const FileStamp& o) const { return inode == o.inode && mtimeNs == o.mtimeNs; }
};
// The stamp of path (inode 0, mtime -1 when it does not exist).
FileStamp stampOf(const std::string& path);

// The fields a browser submits from a page's form as the page shows them:
// text and hidden inputs with their (unescaped) values, checked checkboxes,
// and the selected word of each <SELECT NAME=...> (the first when none is).
Fields formFields(const std::string& html);

// Runs the page's program as user nobody (through runuser; the caller runs
// as root and has shared the tree with nobody) with the method and fields.
CgiResponse runAsNobody(InstancePage& page, const std::string& method, const Fields& fields);

// The SHA-256 of a file's content as hex ("" when it cannot be read).
std::string sha256Of(const std::string& path);

}  // namespace admtest

#endif
