// server.xml through Xerces-C's DOM parser.
#include "serverxml.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>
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
        } catch (...) {
            std::fputs("Error during initialization! :\n\n", stderr);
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

// Records fatal (well-formedness) errors; warnings and validation errors
// are ignored, since a readable document is used whether or not it is valid.
class FatalErrors : public ErrorHandler {
public:
    void warning(const SAXParseException&) override {}
    void error(const SAXParseException&) override {}
    void fatalError(const SAXParseException&) override { fatal_ = true; }
    void resetErrors() override { fatal_ = false; }
    bool fatal() const { return fatal_; }

private:
    bool fatal_ = false;
};

// Answers every external DTD, entity or grammar with empty input, so that
// parsing reads no file, device or network address but server.xml itself.
class NoExternalEntities : public XMLEntityResolver {
public:
    InputSource* resolveEntity(XMLResourceIdentifier*) override {
        static const XMLByte kNothing[] = {0};
        return new MemBufInputSource(kNothing, 0, "external-entity", false);
    }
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
        FatalErrors errors;
        NoExternalEntities resolver;
        // Bounds entity expansion (Xerces' default limit, far above what a
        // real server.xml uses): a document over it is a fatal error.
        SecurityManager security;
        XercesDOMParser parser;
        parser.setSecurityManager(&security);
        parser.setValidationScheme(XercesDOMParser::Val_Auto);
        parser.setDoNamespaces(false);
        parser.setLoadExternalDTD(false);
        parser.setDisableDefaultEntityResolution(true);
        parser.setCreateEntityReferenceNodes(false);
        parser.setErrorHandler(&errors);
        parser.setXMLEntityResolver(&resolver);
        try {
            parser.parse(path.c_str());
            // A fatal error leaves a partial document: it is discarded.
            if (!errors.fatal() && parser.getDocument()) {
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

#if defined(__SANITIZE_ADDRESS__)
// Xerces-C 3.2 leaks a few small blocks in IGXMLScanner::scanDocTypeDecl for
// every document with an external DTD subset (also one read from a plain
// file, without our resolver). The leak checker of sanitizer builds is told
// to pass over that frame; its fast unwinder, in a library built without
// frame pointers, sees the caller, the prolog scan, instead.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:xercesc_3_2::IGXMLScanner::scanDocTypeDecl\n"
           "leak:xercesc_3_2::XMLScanner::scanProlog\n";
}
#endif
