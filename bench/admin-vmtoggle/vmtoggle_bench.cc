// Builds a fixture root whose instance has 512 classes (each class file the
// installer's object file), copies its config directory to <copy-dir> for the
// peer, then times two vmtoggle saves as real CGI runs: Java on for the
// server and every class, and Java off again. Prints "on <seconds>" and
// "off <seconds>"; exits non-zero when a save does not succeed.
//   admin_vmtoggle_bench <copy-dir>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cgi_driver.h"
#include "fixture.h"

namespace {

double timedPost(admtest::AdminRoot& root, const std::string& body) {
    admtest::CgiRequest r;
    r.method = "POST";
    r.body = body;
    r.env = root.env("https-b1");
    r.timeout = std::chrono::seconds(120);
    const auto start = std::chrono::steady_clock::now();
    admtest::CgiResponse res = root.run("vmtoggle", r);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (res.result() != "success") {
        std::fprintf(stderr, "vmtoggle failed (status %d): %s\n", res.status, (res.out + res.err).c_str());
        return -1;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <copy-dir>\n", argv[0]);
        return 2;
    }
    const int kClasses = 512;
    admtest::AdminRoot root;
    root.addInstance("https-b1");
    std::vector<admtest::XmlClass> classes;
    std::string on = "global-java-enabler=1";
    for (int i = 1; i <= kClasses; ++i) {
        const std::string id = "c" + std::to_string(i);
        classes.push_back({id, {"vs" + std::to_string(i)}});
        on += "&" + id + "-java-enabler=1";
    }
    root.writeServerXml("https-b1", classes);
    root.installProgram("vmtoggle");
    std::filesystem::copy(root.path("https-b1/config"), argv[1], std::filesystem::copy_options::recursive);

    const double onSeconds = timedPost(root, on);
    const double offSeconds = onSeconds < 0 ? -1 : timedPost(root, "");
    if (onSeconds < 0 || offSeconds < 0) return 1;
    std::printf("on %.3f\noff %.3f\n", onSeconds, offSeconds);
    return 0;
}
