// One instance on a fresh server root, for tests of a form program.
#include "page_fixture.h"

#include "kxtest.h"

namespace admtest {

// Runs one form program as a CGI process against a server root that holds one instance. The
// constructor adds that instance, so config paths and requests work as soon as the object exists.
// Each request starts from a new CgiRequest, so what carries over from one run to the next is the
// files under root_.
InstancePage::InstancePage(std::string program, std::string instance)
    : program_(std::move(program)), instance_(std::move(instance)) {
    root_.addInstance(instance_);
}

std::string InstancePage::configPath(const std::string& file) const {
    return root_.path(instance_ + "/config/" + file);
}

std::string InstancePage::readConfig(const std::string& file) const { return kxtest::readFile(configPath(file)); }

void InstancePage::writeConfig(const std::string& file, const std::string& text) const {
    kxtest::writeFile(configPath(file), text);
}

CgiResponse InstancePage::request(const std::string& method, const Fields& fields,
                                  const std::map<std::string, std::string>& env) {
    CgiRequest r;
    r.method = method;
    r.body = formEncode(fields);
    r.env = root_.env(instance_);
    // Applied after the console's environment, so an entry of the same name replaces it.
    for (const auto& [k, v] : env) r.env[k] = v;
    return root_.run(program_, r);
}

CgiResponse InstancePage::requestAsReader(const std::string& user, const std::string& method, const Fields& fields) {
    // The program is put in the tree before the tree is opened, so the opening covers its file
    // too.
    root_.installProgram(program_);
    root_.openForReading();
    CgiRequest r;
    r.method = method;
    r.body = formEncode(fields);
    r.env = root_.env(instance_);
    r.user = user;
    return root_.run(program_, r);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Moving on by one character counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::string servletInitLines(const std::string& root, const std::string& pool) {
    // The pool text brings its own leading space, so an empty pool leaves no gap before the
    // newline.
    return "Init fn=\"load-modules\" shlib=\"" + root +
           "/bin/https/lib/libKXServletPlugin.so\" funcs=\"KXServletEarlyInit,KXServletLateInit,"
           "KXServletNameTrans,KXServletService\" shlib_flags=\"(global|now)\"" +
           (pool.empty() ? "" : " pool=\"" + pool + "\"") +
           "\nInit fn=\"KXServletEarlyInit\" EarlyInit=\"yes\"\nInit fn=\"KXServletLateInit\" LateInit=\"yes\"\n";
}

}  // namespace admtest
