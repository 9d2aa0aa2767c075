// The tesvadd instance writer and launcher.
#include "kxinstance.h"

#include <signal.h>

#include <sstream>
#include <thread>

namespace kxtest {

TesvaddInstance::TesvaddInstance(const std::string& prefix) : dir_(prefix) {}

TesvaddInstance::~TesvaddInstance() {
    // proc_ is null until start() has launched the server. It stays set after stop(), so this call
    // is then made again. The body runs before the members are destroyed, so the stop comes while
    // dir_ still exists.
    if (proc_) proc_->stop(std::chrono::seconds(10));
}

void TesvaddInstance::addDoc(const std::string& rel, const std::string& content) {
    std::string path = docsDir() + "/" + rel;
    // The path always has the slash added above, so the search cannot fail: "a/b.html" makes
    // docs/a, and a plain "b.html" makes docs itself.
    makeDirs(path.substr(0, path.find_last_of('/')));
    writeFile(path, content);
}

std::string TesvaddInstance::libPath(const std::string& name) { return buildDir() + "/lib/lib" + name + ".so"; }

std::string TesvaddInstance::tesvaddPath() { return buildDir() + "/bin/tesvadd"; }

std::string TesvaddInstance::defaultObjConf() {
    // $docroot stays literal here; write() defines it as the docroot PROPERTY of the virtual
    // server in server.xml.
    return "\n<Object name=\"default\">\n"
           "NameTrans fn=document-root root=\"$docroot\"\n"
           "ObjectType fn=type-by-extension\n"
           "ObjectType fn=force-type type=text/plain\n"
           "Service method=(GET|HEAD|POST) type=*~brontal-internal/* fn=send-file\n"
           "AddLog fn=flex-log name=\"access\"\n"
           "</Object>\n\n";
}

void TesvaddInstance::write() {
    // Only the first call writes. start() calls this too, so a test may call write() early to
    // learn its ports, but changes to the public fields after that no longer reach the files.
    if (written_) return;
    written_ = true;
    makeDirs(configDir());
    makeDirs(logsDir());
    makeDirs(docsDir());
    std::ostringstream init;
    init << "ServerID inst\nServerName localhost\nPidLog " << logsDir() << "/pid\n";
    // The map yields the settings sorted by name, whatever order the test added them in; initLines
    // below keep their order.
    for (const auto& [n, v] : settings) init << n << " " << v << "\n";
    init << "\nInit fn=flex-init access=\"$accesslog\" format.access=\"%Ses->client.ip% - %Req->vars.auth-user% "
            "[%SYSDATE%] \\\"%Req->reqpb.clf-request%\\\" %Req->srvhdrs.clf-status% %Req->srvhdrs.content-length%\"\n";
    for (const auto& l : initLines) init << l << "\n";
    writeFile(configDir() + "/init.conf", init.str());
    writeFile(configDir() + "/obj.conf", objConf.empty() ? defaultObjConf() : objConf);
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<server>\n";
    std::string conns;
    for (size_t i = 0; i < listeners.size(); ++i) {
        // Taken by reference because the chosen id and port must be stored back: port() and the
        // wait in start() read them from listeners.
        auto& l = listeners[i];
        if (l.id.empty()) l.id = "ls" + std::to_string(i + 1);
        if (l.port == 0) l.port = freePort();
        xml << "  <LS id=\"" << l.id << "\" ip=\"" << l.ip << "\" port=\"" << l.port << "\" security=\""
            << (l.secure ? "on" : "off") << "\"";
        if (l.secure) xml << " servercertnickname=\"" << l.nickname << "\" clientauth=\"" << l.clientAuth << "\"";
        xml << " defaultvs=\"vs1\"/>\n";
        // Collects the ids for the VS element below; two listeners without ids give "ls1,ls2".
        conns += (conns.empty() ? "" : ",") + l.id;
    }
    std::string hosts;
    for (const auto& h : urlhosts) hosts += (hosts.empty() ? "" : " ") + h;
    xml << "  <VSCLASS id=\"vsclass1\" objectfile=\"obj.conf\">\n"
        << "    <VS id=\"vs1\" connections=\"" << conns << "\" urlhosts=\"" << hosts << "\">\n"
        << "      <PROPERTY name=\"docroot\" value=\"" << docsDir() << "\"/>\n";
    for (const auto& [n, v] : vsProperties) xml << "      <PROPERTY name=\"" << n << "\" value=\"" << v << "\"/>\n";
    xml << "    </VS>\n  </VSCLASS>\n</server>\n";
    writeFile(configDir() + "/server.xml", xml.str());
}

bool TesvaddInstance::start(std::chrono::milliseconds timeout) {
    write();
    Process::Options o;
    o.stdoutPath = dir() + "/stdout";
    o.stderrPath = dir() + "/stderr";
    proc_ = std::make_unique<Process>(std::vector<std::string>{tesvaddPath(), "-d", configDir()}, o);
    // One deadline covers all the listeners and the pid file together, not each of them.
    auto end = std::chrono::steady_clock::now() + timeout;
    for (const auto& l : listeners) {
        for (;;) {
            // Checked before each probe, so a server that exits early fails at once instead of
            // using up the timeout. proc_ stays set on failure, which leaves the destructor to
            // stop a server that is still running.
            if (!proc_->running()) return false;
            if (waitForPort(l.port, std::chrono::milliseconds(100), l.ip.c_str())) break;
            if (std::chrono::steady_clock::now() >= end) return false;
        }
    }
    // The core binds its listeners before the late Init pass and the virtual-server callbacks,
    // and writes its pid file after them: only then is the start-up done.
    if (settings.count("PidLog")) return true;
    // An empty pid file counts as not yet written, so creating it is not enough to end the wait.
    while (readFile(logsDir() + "/pid").empty()) {
        if (!proc_->running() || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int TesvaddInstance::stop(std::chrono::milliseconds grace) {
    if (!proc_) return -1;
    return proc_->stop(grace);
}

}  // namespace kxtest
