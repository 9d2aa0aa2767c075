// KXSectionRc on the unit files of this machine, against Python's configparser.
#include <dirent.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kxtest.h"
#include "sectionrc.h"

namespace {

const char kUnitDir[] = "/lib/systemd/system";

// The full paths of the entries whose names end in suffix and are longer than it. An empty suffix
// matches every entry, including "." and ".." and subdirectories. A directory that cannot be
// opened gives an empty list.
std::vector<std::string> unitFiles(const std::string& suffix) {
    std::vector<std::string> files;
    DIR* d = opendir(kUnitDir);
    if (d == NULL) return files;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            files.push_back(std::string(kUnitDir) + "/" + name);
    }
    closedir(d);
    // readdir promises no order; sorting keeps the runs comparable.
    std::sort(files.begin(), files.end());
    return files;
}

// configparser with '=' as the only delimiter and names kept as written; a file it
// refuses (duplicates, continuation lines, no [Service]) is reported as skipped.
const char kPythonReader[] = R"PY(
import configparser, sys
for path in sys.argv[1:]:
    p = configparser.ConfigParser(delimiters=('=',), interpolation=None, empty_lines_in_values=False)
    p.optionxform = str
    try:
        with open(path, encoding='utf-8') as f:
            p.read_file(f)
        items = p.items('Service', raw=True)
    except Exception:
        print('==SKIP ' + path)
        continue
    if any('\n' in v for _, v in items):
        print('==SKIP ' + path)
        continue
    print('==FILE ' + path)
    for k, v in items:
        print(k + ' = ' + v)
)PY";

// print_config writes "name = value" lines, the same form the Python script prints, so the two
// outputs can be compared as text.
std::string printed(KXSectionRc& rc) {
    testing::internal::CaptureStdout();
    rc.print_config();
    return testing::internal::GetCapturedStdout();
}

TEST(SystemdUnits, ServiceSectionMatchesConfigparser) {
    std::vector<std::string> files = unitFiles(".service");
    if (files.size() < 20) GTEST_SKIP() << "too few unit files in " << kUnitDir;
    // With -c, Python sets sys.argv[0] to "-c", so the paths appended below start at sys.argv[1],
    // where the script begins.
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", kPythonReader};
    argv.insert(argv.end(), files.begin(), files.end());
    kxtest::RunResult py = kxtest::run(argv);
    ASSERT_EQ(0, py.status) << py.err;

    std::map<std::string, std::string> expected;
    std::istringstream in(py.out);
    std::string line, current;
    while (std::getline(in, line)) {
        // Both markers are 7 characters long, so substr(7) is the path itself.
        if (line.compare(0, 7, "==FILE ") == 0) {
            current = line.substr(7);
            // Creates the entry even if no pair follows, so that an empty [Service] is still
            // compared, with an empty text.
            expected[current];
        } else if (line.compare(0, 7, "==SKIP ") == 0) {
            // No file is current after a skip, and lines are ignored until the next "==FILE ".
            current.clear();
        } else if (!current.empty()) {
            expected[current] += line + "\n";
        }
    }
    // Guards against passing with little compared: with 21 unit files, at least 10 must have been
    // read by configparser.
    ASSERT_GE(expected.size(), files.size() / 2) << "configparser read too few files";
    for (const auto& file : expected) {
        KXSectionRc rc;
        ASSERT_EQ(0, rc.read_config(file.first.c_str(), "Service")) << file.first;
        EXPECT_EQ(file.second, printed(rc)) << file.first;
    }
}

TEST(SystemdUnits, EveryFileAndSectionReadsQuietly) {
    // The empty suffix brings in directories as well, on which read_config has to fail quietly.
    std::vector<std::string> files = unitFiles("");
    ASSERT_FALSE(files.empty());
    for (const std::string& f : files) {
        for (const char* section : {"Unit", "Service", "Install", "Socket", "Timer", "Missing"}) {
            KXSectionRc rc;
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            int r = rc.read_config(f.c_str(), section);
            if (r == 0) rc.get_value("Description");
            std::string out = testing::internal::GetCapturedStdout();
            std::string err = testing::internal::GetCapturedStderr();
            // Either result is allowed, since many files lack the section asked for; what counts
            // is that nothing is printed on either stream.
            EXPECT_TRUE(r == 0 || r == -1) << f;
            EXPECT_EQ("", out) << f << " [" << section << "]";
            EXPECT_EQ("", err) << f << " [" << section << "]";
        }
    }
}

}  // namespace
