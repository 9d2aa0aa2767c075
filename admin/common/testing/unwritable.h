// unwritable.h - configuration files a page run as nobody may not replace.
//
// Each way puts one file of the instance's config directory out of nobody's
// reach while the rest of the tree is shared with nobody (the caller runs as
// root): the page must answer its write error, leave the file (and a link's
// target) as it was and log nothing.
#ifndef ADMTEST_UNWRITABLE_H
#define ADMTEST_UNWRITABLE_H

#include <string>
#include <vector>

#include "page_fixture.h"

namespace admtest {

enum class Unwritable {
    RootReadOnly,       // the file is root's, mode 0444, in a directory nobody may write
    RootWritable,       // the file is root's, mode 0666: writable, but its owner cannot be kept
    Link,               // a symbolic link in the file's place, to a file of nobody's outside
    ReadOnlyDirectory,  // nobody's own file in a config directory nobody may not write
};

struct UnwritableCase {
    const char* what;
    Unwritable way;
};
// Every way, for tables.
const std::vector<UnwritableCase>& unwritableCases();

// Shares page's tree with nobody, writes text to the config file and puts it
// out of reach the given way.
void makeUnwritable(InstancePage& page, const std::string& file, const std::string& text, Unwritable way);

// After a refused save: "" when the file still reads text with the owner,
// mode and kind (link or not) makeUnwritable gave it, else what differs. It
// also gives the config directory back its write permission.
std::string unwritableProblems(InstancePage& page, const std::string& file, const std::string& text, Unwritable way);

}  // namespace admtest

#endif
