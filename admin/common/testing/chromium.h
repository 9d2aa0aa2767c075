// chromium.h - drives the installed Chromium (headless) through playwright-core.
//
// A test writes its browser steps as a JavaScript module whose default export
// is an async function ({page, context, args}) returning an object; the
// harness runs it in a fresh profile and hands back the object's members.
#ifndef ADMTEST_CHROMIUM_H
#define ADMTEST_CHROMIUM_H

#include <chrono>
#include <map>
#include <string>

namespace admtest {

struct BrowserResult {
    int status = -1;                            // 0 when the scenario ran to its end
    std::map<std::string, std::string> values; // each returned member, JSON-encoded
    std::string out, err;                       // the harness's own output, for failure messages
    // The value of a member that is a JSON string, unquoted; "" when absent.
    std::string text(const std::string& key) const;
};

// Runs scenario (path of a .mjs module) with args (a JSON object text).
BrowserResult runBrowser(const std::string& scenario, const std::string& argsJson,
                         std::chrono::milliseconds timeout = std::chrono::seconds(90));

// A JSON string literal of text.
std::string jsonString(const std::string& text);

}  // namespace admtest

#endif
