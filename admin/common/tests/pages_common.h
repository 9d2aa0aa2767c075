// pages_common.h - what the tests of the six directive-set pages share: the
// instance they run on and a snapshot of its files.
#ifndef ADMTEST_PAGES_COMMON_H
#define ADMTEST_PAGES_COMMON_H

#include <filesystem>
#include <map>
#include <string>

#include "fixture.h"
#include "kxtest.h"

namespace admtest {

// Adds instance id with classes "c1" and "web-2" and both version files;
// returns the instance directory.
inline std::string addDirectivePagesInstance(AdminRoot& root, const std::string& id) {
    const std::string inst = root.addInstance(id);
    root.writeServerXml(id, {{"c1", {"vs1"}}, {"web-2", {"vs2"}}});
    kxtest::makeDirs(inst + "/SessionData");
    kxtest::makeDirs(inst + "/ClassCache");
    kxtest::writeFile(inst + "/SessionData/Version", "3\n");
    kxtest::writeFile(inst + "/ClassCache/Version", "7\n");
    return inst;
}

// Every regular file under dir with its content, the logs left out.
inline std::map<std::string, std::string> snapshotFiles(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().parent_path().filename() != "logs")
            files[e.path().string()] = kxtest::readFile(e.path().string());
    return files;
}

}  // namespace admtest

#endif
