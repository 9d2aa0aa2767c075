// Hostile bodies replayed to the six directive-set pages: every run ends
// normally (status 0 or 1, no signal, no sanitizer report in the sanitizer
// build), and a run that does not end in success changes no file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "cgi_driver.h"
#include "fixture.h"
#include "pages_common.h"
#include "kxtest.h"

namespace {

using admtest::AdminRoot;
using admtest::CgiRequest;
using admtest::CgiResponse;

// Sends malformed and oversized form bodies to each page program and checks how the run ends and
// what it leaves on disk. One instance serves all runs, so files saved by a successful run are the
// starting point of the next. This helper recognises a report by its text in the error output: the
// sanitizers print their own name, and the undefined-behaviour one prints "runtime error".
bool sanitizerReport(const std::string& err) {
    return err.find("Sanitizer") != std::string::npos || err.find("runtime error") != std::string::npos;
}

TEST(DirectivePagesHostileTest, HostileBodiesEndNormallyAndRefusalsChangeNothing) {
    AdminRoot root;
    const std::string inst = admtest::addDirectivePagesInstance(root, "https-inst1");

    std::string huge(64 * 1024, 'a');
    // Bodies that every program gets: cut-off and invalid percent escapes, empty names, bare
    // separators, a NUL and bytes that are not valid UTF-8.
    const std::vector<std::string> common = {
        "", "%", "%0", "%zz", "=", "&&&", "a=%00", "==&=%=", "x=" + huge, "%FF%FE=%C0%80",
    };
    // Bodies built on each program's own field names. Many decode to quotes or line breaks, which
    // could end a directive early: the first threadpoolv value becomes x, a quote, a new line and
    // "Init fn=evil".
    const std::map<std::string, std::vector<std::string>> bodies = {
        {"engineswitch",
         {"servletOn=1&jspOn=1&threadpoolv=x%22%0AInit+fn%3Devil", "servletOn=1&jspOn=1&threadpoolv=" + huge,
          "servletOn=&jspOn=", "servletOn=1&servletOn=0&jspOn=1", "servletOn=0&jspOn=0&threadpoolv=%0D"}},
        {"vmtoggle",
         {"global-java-enabler=1&..%2F..%2Fx-java-enabler=1", "global-java-enabler=%00", "-java-enabler=1",
          "global-java-enabler=1&" + huge + "-java-enabler=1"}},
        {"parsedpanel", {"shtml_on=%FF&shtml_meth=", "shtml_on=2&shtml_meth=%00", "shtml_on=" + huge}},
        {"ciphers",
         {"secenf=128&filename=%0D%0AInit", "secenf=128&filename=%22", "secenf=-1&filename=x",
          "secenf=128&filename=" + huge + "%22", "secenf=&filename="}},
        {"statewipe", {"SESSION_RM=..%2F", "CLASS_RM=%00", "SESSION_RM=0&SESSION_RM=0"}},
        {"prefixmount",
         {"url_pfx=%2Fa%22b&dir_map=%2Fd", "url_pfx=%2F%3Cscript%3E&dir_map=%2Fd%0Ax", "url_pfx=%2F%2F%2F&dir_map=%2F",
          "url_pfx=a+b&dir_map=%2Fd", "url_pfx=%2Fx&dir_map=" + huge, "editing=%2Fnone&url_pfx=%2Fy&dir_map=%2Fd"}},
    };
    for (const auto& [program, own] : bodies) {
        std::vector<std::string> all = common;
        all.insert(all.end(), own.begin(), own.end());
        for (const std::string& body : all) {
            for (const char* cls : {"", "../x"}) {
                // Taken anew for each run, because an earlier one may have saved.
                const auto before = admtest::snapshotFiles(inst);
                CgiRequest r;
                r.method = "POST";
                r.body = body;
                r.env = root.env("https-inst1", cls);
                CgiResponse res = root.run(program, r);
                // Cut to 80 bytes, so that a failure message does not print the 64 KiB values.
                const std::string what = program + " " + cls + " " + body.substr(0, 80);
                EXPECT_TRUE(res.status == 0 || res.status == 1) << what << " status " << res.status << res.err;
                EXPECT_FALSE(sanitizerReport(res.err)) << what << res.err;
                // Success is allowed here, and its changes are not examined.
                if (res.result() != "success") {
                    EXPECT_EQ(admtest::snapshotFiles(inst), before) << what << res.out;
                }
            }
        }
    }
}

}  // namespace
