// server.xml through Xerces-C's DOM parser.
#include "serverxml.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cstdio>
#include <cstring>
#include <memory>

namespace admin {

namespace {

using namespace xercesc;

// An XMLCh text made from a plain one, released on scope exit.
class XStr {
public:
    explicit XStr(const char* text) : x_(XMLString::transcode(text)) {}
    ~XStr() { XMLString::release(&x_); }
    XStr(const XStr&) = delete;
    XStr& operator=(const XStr&) = delete;
    const XMLCh* get() const { return x_; }

private:
    XMLCh* x_;
};

std::string toUtf8(const XMLCh* text) {
    if (!text) return std::string();
    char* c = XMLString::transcode(text);
    std::string out(c ? c : "");
    XMLString::release(&c);
    return out;
}

// Runs XMLPlatformUtils::Terminate when the reader is done.
class Platform {
public:
    Platform() {
        try {
            XMLPlatformUtils::Initialize();
            ok_ = true;
        } catch (const XMLException& e) {
            std::fprintf(stderr, "Error during initialization! :\n%s\n", toUtf8(e.getMessage()).c_str());
        }
    }
    ~Platform() {
        if (ok_) XMLPlatformUtils::Terminate();
    }
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

void collect(DOMDocument* doc, ServerXml& out) {
    XStr vsclass("VSCLASS"), vs("VS"), id("id");
    DOMNodeList* classes = doc->getElementsByTagName(vsclass.get());
    for (XMLSize_t i = 0; classes && i < classes->getLength(); ++i) {
        auto* el = dynamic_cast<DOMElement*>(classes->item(i));
        if (!el) continue;
        VsClass c;
        c.id = toUtf8(el->getAttribute(id.get()));
        for (DOMNode* n = el->getFirstChild(); n; n = n->getNextSibling()) {
            if (n->getNodeType() != DOMNode::ELEMENT_NODE) continue;
            auto* child = static_cast<DOMElement*>(n);
            if (XMLString::equals(child->getTagName(), vs.get()))
                c.servers.push_back(toUtf8(child->getAttribute(id.get())));
        }
        out.classes.push_back(std::move(c));
    }
}

bool plainName(const char* s) {
    return s && *s && std::strcmp(s, ".") != 0 && std::strcmp(s, "..") != 0 && !std::strchr(s, '/');
}

}  // namespace

std::string serverXmlPath(const char* root, const char* instance) {
    if (!root || !*root || !plainName(instance)) return std::string();
    std::string path = std::string(root) + "/" + instance + "/conf_bk/server.xml";
    return path.size() <= 1023 ? path : std::string();
}

ServerXml readServerXml(const std::string& path) {
    ServerXml out;
    Platform platform;
    if (!platform.ok() || path.empty()) return out;
    {
        XercesDOMParser parser;
        parser.setValidationScheme(XercesDOMParser::Val_Auto);
        parser.setDoNamespaces(false);
        parser.setLoadExternalDTD(false);
        parser.setDisableDefaultEntityResolution(true);
        parser.setCreateEntityReferenceNodes(false);
        HandlerBase errors;  // throws on fatal errors, so a broken file is no document
        parser.setErrorHandler(&errors);
        try {
            parser.parse(path.c_str());
            if (parser.getErrorCount() == 0 && parser.getDocument()) {
                collect(parser.getDocument(), out);
                out.ok = true;
            }
        } catch (...) {
            out.classes.clear();
            out.ok = false;
        }
    }
    return out;
}

std::vector<std::string> classIds(const ServerXml& xml, size_t limit) {
    std::vector<std::string> ids;
    for (const auto& c : xml.classes) {
        if (ids.size() >= limit) break;
        ids.push_back(c.id);
    }
    return ids;
}

std::vector<std::string> serverIds(const ServerXml& xml, const char* classId, size_t limit) {
    std::vector<std::string> ids;
    if (!classId) return ids;
    for (const auto& c : xml.classes) {
        if (c.id != classId) continue;
        for (const auto& s : c.servers) {
            if (ids.size() >= limit) break;
            ids.push_back(s);
        }
        break;
    }
    return ids;
}

}  // namespace admin
