// keyvalue_kit.h - helpers for tests of the key=value configuration pages.
#ifndef ADMTEST_KEYVALUE_KIT_H
#define ADMTEST_KEYVALUE_KIT_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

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

// A page behind Apache mod_cgi (ConsoleApache) answering HEAD and PUT.
struct MethodRuleRun {
    bool started = false;
    std::string errorLog;                    // Apache's, for failure messages
    std::map<std::string, std::string> before, afterHead, afterPut;  // file -> sha256 ("" absent)
    std::string headResponse, putResponse;   // raw responses
};
// Starts the console with program for the page's root, sends HEAD and then
// PUT (with a form body that would clear every field) to
// /<instance>/bin/<program>, and records the SHA-256 of each named file of
// the instance's config directory around them.
MethodRuleRun methodRuleThroughApache(InstancePage& page, const std::vector<std::string>& files);
// The same run, checked: HEAD answers 200 and leaves every file as it was
// (those in createdByHead may appear, empty; all must exist after it), PUT gets the refusal page and
// changes nothing. "" when all holds, else what failed.
std::string methodRuleProblems(InstancePage& page, const std::vector<std::string>& files,
                               const std::vector<std::string>& createdByHead = {});

// A form page in headless Chromium behind Apache: fill, check and select
// are JSON objects for form_scenario.mjs; submit the button's value or "".
struct BrowserForm {
    std::string fill = "{}", check = "{}", select = "{}", submit;
};
// Runs the form of page's program in Chromium; the result page's text, or
// "FAILED: ..." with the harness and Apache output.
std::string submitInBrowser(InstancePage& page, const BrowserForm& form);

// Posts hostile raw bodies to the page's program: each field with a
// 200000-byte value, with "%00" inside, ending in an unterminated "%2" or a
// lone "%", and a body of separators only. "" when every run ended with a
// result page (exit status 0 or 1) and no sanitizer report, else what went wrong.
std::string hostileReplayProblems(InstancePage& page, const std::vector<std::string>& fields);

// Posts form once per named field and per value that would break a line of
// the file (LF, CR LF, a lone CR, another control byte), that field
// replaced; each must end with the input error (type 3) and leave the files
// (config directory names) and the change log as they were. A tab inside a
// value is no line break: with tabOk, the form with a tab in the first field
// must not be refused as input. "" when all holds, else what failed.
std::string lineBreakProblems(InstancePage& page, const Fields& form, const std::vector<std::string>& fields,
                              const std::vector<std::string>& files, bool tabOk = true);

// The SHA-256 of a file's content as hex ("" when it cannot be read).
std::string sha256Of(const std::string& path);

}  // namespace admtest

#endif
