// kxinstance.h - writes a tesvadd instance (config/init.conf, obj.conf,
// server.xml, docs/) in a temporary directory and runs it on free ports.
#ifndef KXINSTANCE_H
#define KXINSTANCE_H

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kxtest.h"

namespace kxtest {

struct TesvaddListener {
    std::string id;                    // empty: "ls<N>"
    bool secure = false;               // TLS listener
    std::string nickname = "Server-Cert";
    std::string clientAuth = "off";    // off, request, require
    std::string ip = "127.0.0.1";
    int port = 0;                      // 0: a free port picked at write()
};

class TesvaddInstance {
public:
    explicit TesvaddInstance(const std::string& prefix = "tesvadd");
    ~TesvaddInstance();  // stops the server by its pid
    TesvaddInstance(const TesvaddInstance&) = delete;
    TesvaddInstance& operator=(const TesvaddInstance&) = delete;

    // Configuration, set before write()/start().
    std::vector<TesvaddListener> listeners{TesvaddListener()};
    std::map<std::string, std::string> settings;  // extra "Name value" lines of init.conf
    std::vector<std::string> initLines;           // lines after the settings ("Init fn=...")
    std::string objConf;                          // empty: static files from docs/ (defaultObjConf())
    std::vector<std::string> urlhosts{"localhost"};
    std::map<std::string, std::string> vsProperties;  // PROPERTY elements besides docroot

    // Instance paths.
    const std::string& dir() const { return dir_.path(); }
    std::string configDir() const { return dir() + "/config"; }
    std::string docsDir() const { return dir() + "/docs"; }
    std::string logsDir() const { return dir() + "/logs"; }
    // A file under docs/ (directories made as needed).
    void addDoc(const std::string& rel, const std::string& content);
    // build/lib/lib<name>.so
    static std::string libPath(const std::string& name);
    // build/bin/tesvadd
    static std::string tesvaddPath();
    // obj.conf serving docs/ with send-file and logging with flex-log.
    static std::string defaultObjConf();

    // Port of listener i (known after write()).
    int port(size_t i = 0) const { return listeners.at(i).port; }
    // Writes config/, logs/ and docs/ (picks free ports).
    void write();
    // write(), runs "tesvadd -d config" and waits until every listener accepts and the
    // start-up is done (logs/pid written, unless a PidLog setting moves it).
    // False when the server exited or did not come up within timeout.
    bool start(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // SIGTERM by pid; the exit status (-1 when it was not running).
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(15));
    Process* process() { return proc_.get(); }

    std::string errorsLog() const { return readFile(logsDir() + "/errors"); }
    std::string accessLog() const { return readFile(logsDir() + "/access"); }
    std::string stderrText() const { return readFile(dir() + "/stderr"); }
    std::string stdoutText() const { return readFile(dir() + "/stdout"); }

private:
    TempDir dir_;
    bool written_ = false;
    std::unique_ptr<Process> proc_;
};

}  // namespace kxtest

#endif
