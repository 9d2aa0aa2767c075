// The core's server.xml reader (entity expansion bounded): what it accepts,
// written back as canonical XML, reads again as the same listeners and
// virtual servers; what it refuses comes with a text naming the file.
#include <string>

#include "fuzz_check.h"
#include "fuzz_files.h"
#include "fuzz_xml.h"
#include "runtime/serverxml.h"

namespace {

using kxfuzz::xmlAttr;

// Runs the server.xml reader on a scratch file, writes the result out as new XML and reads that
// again. The entry point first checks the rules for each accepted result, then uses plain() to
// decide whether the strings can make the trip; only then do write() and same() come into play.
// Listeners and servers are compared by position, so the writer has to keep their order.
bool plain(const kxcore::ServerXml& x) {
    for (const auto& l : x.listeners)
        for (const auto* s : {&l.id, &l.ip, &l.certNickname, &l.defaultVs})
            if (!kxfuzz::xmlPlain(*s)) return false;
    for (const auto& v : x.servers) {
        for (const auto* s : {&v.id, &v.vsclass, &v.objectFile})
            if (!kxfuzz::xmlPlain(*s)) return false;
        for (const auto& [n, val] : v.props)
            if (!kxfuzz::xmlPlain(n) || !kxfuzz::xmlPlain(val)) return false;
        for (const auto& h : v.urlhosts)
            if (!kxfuzz::xmlPlain(h)) return false;
    }
    return true;
}

std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
    return out;
}

std::string write(const kxcore::ServerXml& x) {
    // Indexed by the listener's clientAuth: 0 writes off, 1 request and 2 require.
    static const char* const kAuth[] = {"off", "request", "require"};
    std::string out = "<?xml version=\"1.0\"?>\n<server>\n";
    for (const auto& l : x.listeners)
        out += "<LS id=" + xmlAttr(l.id) + " ip=" + xmlAttr(l.ip) + " port=\"" + std::to_string(l.port) +
               "\" security=\"" + (l.secure ? "on" : "off") + "\" servercertnickname=" + xmlAttr(l.certNickname) +
               " clientauth=\"" + kAuth[l.clientAuth] + "\" defaultvs=" + xmlAttr(l.defaultVs) + "/>\n";
    // No increment here: the inner loop advances i over a run of neighbours with equal vsclass and
    // objectFile, and it takes at least the server that started the run. Servers of classes A, A,
    // B, A give three VSCLASS elements, with A written twice, because merging the two A runs would
    // change the order that same() compares.
    for (size_t i = 0; i < x.servers.size();) {
        const auto& first = x.servers[i];
        out += "<VSCLASS id=" + xmlAttr(first.vsclass) + " objectfile=" + xmlAttr(first.objectFile) + ">\n";
        for (; i < x.servers.size() && x.servers[i].vsclass == first.vsclass &&
               x.servers[i].objectFile == first.objectFile;
             ++i) {
            const auto& v = x.servers[i];
            out += "<VS id=" + xmlAttr(v.id) + " connections=" + xmlAttr(join(v.connections)) +
                   " urlhosts=" + xmlAttr(join(v.urlhosts)) + ">";
            for (const auto& [n, val] : v.props) out += "<PROPERTY name=" + xmlAttr(n) + " value=" + xmlAttr(val) + "/>";
            out += "</VS>\n";
        }
        out += "</VSCLASS>\n";
    }
    return out + "</server>\n";
}

// The sizes are compared first because the loops index b with positions taken from a.
bool same(const kxcore::ServerXml& a, const kxcore::ServerXml& b) {
    if (a.listeners.size() != b.listeners.size() || a.servers.size() != b.servers.size()) return false;
    for (size_t i = 0; i < a.listeners.size(); ++i) {
        const auto &x = a.listeners[i], &y = b.listeners[i];
        if (x.id != y.id || x.ip != y.ip || x.port != y.port || x.secure != y.secure ||
            x.certNickname != y.certNickname || x.clientAuth != y.clientAuth || x.defaultVs != y.defaultVs)
            return false;
    }
    for (size_t i = 0; i < a.servers.size(); ++i) {
        const auto &x = a.servers[i], &y = b.servers[i];
        if (x.id != y.id || x.vsclass != y.vsclass || x.objectFile != y.objectFile ||
            x.connections != y.connections || x.urlhosts != y.urlhosts || x.props != y.props)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // External entities would make the reader open files or URLs the input names.
    if (text.find("SYSTEM") != std::string::npos || text.find("PUBLIC") != std::string::npos) return 0;
    std::string path = kxfuzz::writeScratch("server.xml", text);
    kxcore::ServerXml x;
    std::string err;
    if (!kxcore::readServerXml(path, x, err)) {
        // The path is the scratch file's, so this holds the reader to naming the file it was given
        // in its error text.
        KX_FUZZ_CHECK(err.find(path) != std::string::npos);
        return 0;
    }
    KX_FUZZ_CHECK(!x.listeners.empty() && !x.servers.empty());
    for (const auto& l : x.listeners) KX_FUZZ_CHECK(l.port >= 1 && l.port <= 65535 && !l.id.empty());
    // Strings that are not plain end the run here, after the checks on ports, ids and non-empty
    // lists have been made.
    if (!plain(x)) return 0;
    std::string again = kxfuzz::writeScratch("server2.xml", write(x));
    kxcore::ServerXml y;
    KX_FUZZ_CHECK(kxcore::readServerXml(again, y, err));
    KX_FUZZ_CHECK(same(x, y));
    return 0;
}
