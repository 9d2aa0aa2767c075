#include "e2ekit.h"

#include <cstdlib>
#include <sstream>

namespace e2e {

std::string hostPort(int port) { return "127.0.0.1:" + std::to_string(port); }

std::string ferrowLoadLine() {
    return "Init fn=load-modules shlib=\"" + kxtest::TesvaddInstance::libPath("ferrow") +
           "\" funcs=\"init-ferrow,auth-ferrow,check-ferrow,service-ferrow,stats-ferrow\"";
}

std::string frontObjConf(const std::string& servers, const std::string& serviceParams,
                         const std::string& extraObjects) {
    // The two Service lines divide the requests by type: the first takes GET and HEAD for types
    // outside brontal-internal/, the second takes brontal-internal/ferrow. servers goes inside
    // quotes, while serviceParams is added as written and so must be complete parameters such as
    // poll-timeout=20000.
    return "<Object name=\"default\">\n"
           "NameTrans fn=document-root root=\"$docroot\"\n"
           "ObjectType fn=check-ferrow\n"
           "ObjectType fn=type-by-extension\n"
           "ObjectType fn=force-type type=text/plain\n"
           "Service method=(GET|HEAD) type=*~brontal-internal/* fn=send-file\n"
           "Service type=brontal-internal/ferrow fn=service-ferrow servers=\"" +
           servers + "\" " + serviceParams +
           "\n"
           "AddLog fn=flex-log name=\"access\"\n"
           "</Object>\n"
           "<Object ppath=\"*/ferrow-status\">\n"
           "Service fn=stats-ferrow\n"
           "</Object>\n" +
           extraObjects;
}

std::unique_ptr<kxtest::TesvaddInstance> makeFront(const std::string& servers, int pingInterval,
                                                   const std::string& serviceParams,
                                                   const std::string& extraObjects) {
    auto front = std::make_unique<kxtest::TesvaddInstance>("ferrowfront");
    front->settings = {{"KxIOTimeout", "30"}};
    // The library must be loaded first, because the second line calls init-ferrow from it.
    front->initLines = {ferrowLoadLine(), "Init fn=init-ferrow ping-interval=\"" + std::to_string(pingInterval) + "\""};
    front->objConf = frontObjConf(servers, serviceParams, extraObjects);
    front->addDoc("local.txt", "a local file\n");
    return front;
}

std::unique_ptr<kxtest::TesvaddInstance> makeBackend(const std::string& name, const std::string& trustedFronts) {
    auto backend = std::make_unique<kxtest::TesvaddInstance>("ferrowback");
    backend->settings = {{"KxIOTimeout", "30"}};
    backend->initLines = {ferrowLoadLine(), "Init fn=load-modules shlib=\"" +
                                                kxtest::TesvaddInstance::libPath("kxfacts") + "\" funcs=\"dump-facts\""};
    backend->objConf = "<Object name=\"default\">\n"
                       "AuthTrans fn=auth-ferrow trusted-fronts=\"" +
                       trustedFronts +
                       "\"\n"
                       "NameTrans fn=document-root root=\"$docroot\"\n"
                       "ObjectType fn=type-by-extension\n"
                       "ObjectType fn=force-type type=text/plain\n"
                       "Service method=(GET|HEAD) type=*~brontal-internal/* fn=send-file\n"
                       "AddLog fn=flex-log name=\"access\"\n"
                       "</Object>\n"
                       "<Object ppath=\"*/facts*\">\n"
                       "Service fn=dump-facts\n"
                       "</Object>\n";
    // The document holds the name given by the caller, so a test with several backends can tell
    // which one answered.
    backend->addDoc("name.txt", name + "\n");
    return backend;
}

Fetch curl(const std::string& url, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-i", "--max-time", "30", "-H", "Expect:"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    kxtest::RunResult r = kxtest::run(argv, "", {}, std::chrono::seconds(40));
    Fetch f;
    f.exitCode = r.status;
    const size_t end = r.out.find("\r\n\r\n");
    if (end == std::string::npos) return f;
    f.headers = r.out.substr(0, end + 2);
    f.body = r.out.substr(end + 4);
    if (f.headers.size() > 12) f.status = std::atoi(f.headers.c_str() + 9);
    return f;
}

std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

// Counts newlines, so a line still being written is left out until it is complete.
size_t lineCount(const std::string& path) {
    if (!kxtest::fileExists(path)) return 0;
    const std::string text = kxtest::readFile(path);
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

std::string sha256File(const std::string& path) {
    kxtest::RunResult r = kxtest::run({"/usr/bin/sha256sum", path});
    // sha256sum prints 64 hex digits before the file name; if it prints nothing, the result is
    // empty.
    return r.out.substr(0, 64);
}

}  // namespace e2e
