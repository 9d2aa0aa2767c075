// server.xml: <server> with LS listeners and VSCLASS classes holding VS servers.
#include "runtime/serverxml.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>

using namespace xercesc;

namespace kxcore {

namespace {

// Xerces text <-> std::string.
class XStr {
public:
    // Xerces allocates the transcoded text, so it has to go back through XMLString::release, which
    // the destructor does, and not through free or delete.
    explicit XStr(const char* s) : x_(XMLString::transcode(s)) {}
    ~XStr() { XMLString::release(&x_); }
    const XMLCh* get() const { return x_; }

private:
    XMLCh* x_;
};

// Converts to the local code page. A null x gives an empty string, so callers need no test before
// comparing or storing the result.
std::string narrow(const XMLCh* x) {
    if (!x) return std::string();
    char* c = XMLString::transcode(x);
    std::string s = c ? c : "";
    XMLString::release(&c);
    return s;
}

// DOM answers an absent attribute with an empty string, so callers can't tell a missing attribute
// from an empty one. The XStr temporary lives until the full expression ends, which covers the
// getAttribute call.
std::string attr(const DOMElement* e, const char* name) { return narrow(e->getAttribute(XStr(name).get())); }

// Runs of separators yield no empty names: for "ls1, ls2" the comma stores ls1, the blank then
// finds cur empty and adds nothing, and the line after the loop stores ls2.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Optional attributes that are empty keep the defaults of ListenerConf, so ls must come in freshly
// constructed. A false return leaves ls partly filled.
bool parseListener(const DOMElement* e, ListenerConf& ls, std::string& err) {
    ls.id = attr(e, "id");
    std::string ip = attr(e, "ip");
    if (!ip.empty()) ls.ip = ip == "any" ? "0.0.0.0" : ip;
    std::string port = attr(e, "port");
    char* end = nullptr;
    long p = std::strtol(port.c_str(), &end, 10);
    // *end catches trailing text, as in "80x", where strtol stops at the x. A number too large for
    // long comes back as LONG_MAX and fails the upper bound, so the cast below can't truncate.
    if (port.empty() || *end || p < 1 || p > 65535) {
        err = "LS " + ls.id + ": bad port \"" + port + "\"";
        return false;
    }
    ls.port = static_cast<int>(p);
    std::string sec = attr(e, "security");
    if (sec == "on" || sec == "true") {
        ls.secure = true;
    } else if (!sec.empty() && sec != "off" && sec != "false") {
        err = "LS " + ls.id + ": bad security \"" + sec + "\"";
        return false;
    }
    std::string nick = attr(e, "servercertnickname");
    if (!nick.empty()) ls.certNickname = nick;
    std::string ca = attr(e, "clientauth");
    if (ca.empty() || ca == "off") ls.clientAuth = 0;
    else if (ca == "request") ls.clientAuth = 1;
    else if (ca == "require") ls.clientAuth = 2;
    else {
        err = "LS " + ls.id + ": bad clientauth \"" + ca + "\"";
        return false;
    }
    ls.defaultVs = attr(e, "defaultvs");
    // Tested last, so an element with neither id nor port is reported for its port, with a blank
    // where the id would be.
    if (ls.id.empty()) {
        err = "LS without id";
        return false;
    }
    return true;
}

// Can't fail: an empty id or a connection to an unknown listener is stored as read and refused
// later by check.
void parseVs(const DOMElement* e, const std::string& cls, const std::string& objfile, VsConf& vs) {
    vs.id = attr(e, "id");
    vs.vsclass = cls;
    vs.objectFile = objfile;
    vs.connections = splitList(attr(e, "connections"));
    vs.urlhosts = splitList(attr(e, "urlhosts"));
    for (DOMNode* n = e->getFirstChild(); n; n = n->getNextSibling()) {
        // The blanks and comments between elements are nodes too; the cast below is valid only for
        // element nodes.
        if (n->getNodeType() != DOMNode::ELEMENT_NODE) continue;
        auto* c = static_cast<DOMElement*>(n);
        // A repeated name keeps its last value, and a PROPERTY without a name is stored under the
        // empty key.
        if (narrow(c->getTagName()) == "PROPERTY") vs.props[attr(c, "name")] = attr(c, "value");
    }
}

// Runs once both lists are complete, because listeners and virtual servers refer to each other by
// id in both directions.
bool check(ServerXml& out, std::string& err) {
    if (out.listeners.empty()) {
        err = "no LS element";
        return false;
    }
    if (out.servers.empty()) {
        err = "no VS element";
        return false;
    }
    std::set<std::string> lsIds, vsIds;
    for (const auto& l : out.listeners)
        if (!lsIds.insert(l.id).second) {
            err = "duplicate LS id " + l.id;
            return false;
        }
    for (const auto& v : out.servers) {
        // The empty test comes first, so an empty id never enters vsIds. insert reports false in
        // .second when the id is already there.
        if (v.id.empty() || !vsIds.insert(v.id).second) {
            err = "VS without id or duplicate VS id \"" + v.id + "\"";
            return false;
        }
        for (const auto& c : v.connections)
            if (!lsIds.count(c)) {
                err = "VS " + v.id + " names unknown LS " + c;
                return false;
            }
    }
    // Needs a pass of its own after the loop over the servers, since vsIds is complete only then.
    for (auto& l : out.listeners) {
        if (!l.defaultVs.empty() && !vsIds.count(l.defaultVs)) {
            err = "LS " + l.id + " names unknown defaultvs " + l.defaultVs;
            return false;
        }
        bool used = false;
        for (const auto& v : out.servers)
            for (const auto& c : v.connections) used = used || c == l.id;
        // A listener must lead somewhere: either some VS lists it in connections or it has a
        // defaultvs. With one VS connected to "ls1", a second listener "ls2" is refused unless it
        // names a default.
        if (!used && l.defaultVs.empty()) {
            err = "LS " + l.id + " has no virtual server";
            return false;
        }
    }
    return true;
}

}  // namespace

// On false, out may already hold the entries read before the error, so the caller must not use it.
bool readServerXml(const std::string& path, ServerXml& out, std::string& err) {
    try {
        XMLPlatformUtils::Initialize();
    } catch (const XMLException&) {
        err = "cannot initialise the XML parser";
        return false;
    }
    bool ok = false;
    {
        // Bounds entity expansion (Xerces' default limit, far above what a
        // real server.xml uses): a document over it fails the start-up.
        SecurityManager security;
        // Declared after security because the parser only keeps a pointer to it and must be
        // destroyed first.
        XercesDOMParser parser;
        parser.setSecurityManager(&security);
        // No DTD validation takes place, so structure and values are checked only by the code
        // below and by check.
        parser.setValidationScheme(XercesDOMParser::Val_Never);
        parser.setDoNamespaces(false);
        parser.setLoadExternalDTD(false);
        HandlerBase handler;
        // HandlerBase throws SAXParseException on a fatal error, which is how malformed XML
        // reaches the catch that reports the line number.
        parser.setErrorHandler(&handler);
        try {
            parser.parse(path.c_str());
            DOMDocument* doc = parser.getDocument();
            DOMElement* root = doc ? doc->getDocumentElement() : nullptr;
            if (!root || narrow(root->getTagName()) != "server") {
                err = path + ": root element is not <server>";
            } else {
                ok = true;
                // Finds LS at any depth below the root, whereas a VS counts only as a direct child
                // of its VSCLASS.
                DOMNodeList* ls = root->getElementsByTagName(XStr("LS").get());
                for (XMLSize_t i = 0; ok && i < ls->getLength(); ++i) {
                    ListenerConf l;
                    ok = parseListener(static_cast<DOMElement*>(ls->item(i)), l, err);
                    if (ok) out.listeners.push_back(l);
                }
                DOMNodeList* classes = root->getElementsByTagName(XStr("VSCLASS").get());
                // Testing ok here skips the classes after a bad listener, so err keeps the first
                // error.
                for (XMLSize_t i = 0; ok && i < classes->getLength(); ++i) {
                    auto* c = static_cast<DOMElement*>(classes->item(i));
                    std::string cls = attr(c, "id"), objfile = attr(c, "objectfile");
                    if (objfile.empty()) objfile = "obj.conf";
                    for (DOMNode* n = c->getFirstChild(); n; n = n->getNextSibling()) {
                        if (n->getNodeType() != DOMNode::ELEMENT_NODE) continue;
                        auto* v = static_cast<DOMElement*>(n);
                        if (narrow(v->getTagName()) != "VS") continue;
                        VsConf vs;
                        parseVs(v, cls, objfile, vs);
                        out.servers.push_back(vs);
                    }
                }
                if (ok) ok = check(out, err);
                // Messages from parseListener and check don't carry the path, so it is put in
                // front here.
                if (!ok && err.find(path) == std::string::npos) err = path + ": " + err;
            }
        } catch (const XMLException& e) {
            err = path + ": " + narrow(e.getMessage());
        } catch (const SAXParseException& e) {
            std::ostringstream m;
            m << path << ":" << e.getLineNumber() << ": " << narrow(e.getMessage());
            err = m.str();
        } catch (const DOMException& e) {
            err = path + ": " + narrow(e.getMessage());
        } catch (...) {
            err = path + ": cannot parse";
        }
    }
    // The block above has closed, so the parser, its document and the transcoded strings are
    // already released; that must happen before Terminate. The results are std::string copies and
    // outlive it.
    XMLPlatformUtils::Terminate();
    return ok;
}

}  // namespace kxcore
