// confattr: prints the value of one attribute of every child element of a named parent
// element in <config-directory>/server.xml, so that scripts can read a setting.
//
//   confattr <config-directory> <element/subelement> <attr>
//
// Values are written one after another with no separator. Exit status 0 after a query
// (also when nothing matched), 1 for too few arguments, an unusable path, a failed XML
// initialisation, or a file that is missing, not well formed or over the parser's
// entity-expansion limit.
#include <xercesc/dom/DOM.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cstdio>
#include <memory>
#include <string>

using namespace xercesc;

namespace {

// A string transcoded between the local character set and Xerces' UTF-16 (either way),
// released on scope exit.
template <typename To, typename From>
class Transcoded {
public:
    explicit Transcoded(const From* s) : text_(XMLString::transcode(s)) {}
    ~Transcoded() { XMLString::release(&text_); }
    Transcoded(const Transcoded&) = delete;
    Transcoded& operator=(const Transcoded&) = delete;
    const To* get() const { return text_; }

private:
    To* text_;
};
using XmlText = Transcoded<XMLCh, char>;
using LocalText = Transcoded<char, XMLCh>;

// Records the first fatal error; warnings and validity errors are ignored, so a
// document that is well formed is always queried.
class FatalErrorRecorder : public ErrorHandler {
public:
    void warning(const SAXParseException&) override {}
    void error(const SAXParseException&) override {}
    void fatalError(const SAXParseException& e) override { note(e.getMessage()); }
    void resetErrors() override {}

    void note(const XMLCh* message) {
        if (failed_) return;
        failed_ = true;
        LocalText text(message);
        message_ = text.get() ? text.get() : "";
    }
    bool failed() const { return failed_; }
    const std::string& message() const { return message_; }

private:
    bool failed_ = false;
    std::string message_;
};

// The parent and child element names taken from "<parent>/<child>"; without a '/',
// the parent is "server" and the whole argument names the child.
struct ElementPath {
    std::string parent;
    std::string child;
};

ElementPath splitElementPath(const std::string& arg) {
    std::string::size_type slash = arg.find('/');
    if (slash == std::string::npos) return {"server", arg};
    return {arg.substr(0, slash), arg.substr(slash + 1)};
}

// Writes the attribute value of each element child of parent named child.
void printChildAttributes(const DOMElement* parent, const XMLCh* child, const XMLCh* attr) {
    for (const DOMNode* n = parent->getFirstChild(); n; n = n->getNextSibling()) {
        if (n->getNodeType() != DOMNode::ELEMENT_NODE) continue;
        if (!XMLString::equals(n->getNodeName(), child)) continue;
        const DOMAttr* a = static_cast<const DOMElement*>(n)->getAttributeNode(attr);
        if (!a) continue;
        LocalText value(a->getValue());
        if (value.get()) std::fputs(value.get(), stdout);
    }
}

// Parses the file and prints the matching values. Returns the exit status.
int query(const char* prog, const char* path, const ElementPath& elements, const char* attr) {
    FatalErrorRecorder errors;
    // Bounds entity expansion (Xerces' default limit, far above what a real
    // server.xml uses): a document over it is a fatal error, not hours of work.
    SecurityManager security;
    auto parser = std::make_unique<XercesDOMParser>();
    parser->setSecurityManager(&security);
    parser->setValidationScheme(XercesDOMParser::Val_Auto);
    parser->setDoNamespaces(false);
    parser->setErrorHandler(&errors);
    try {
        parser->parse(path);
    } catch (const XMLException& e) {
        errors.note(e.getMessage());
    } catch (const DOMException& e) {
        errors.note(e.getMessage());
    }
    const DOMDocument* doc = parser->getDocument();
    if (!errors.failed() && !doc) errors.note(XmlText("no document").get());
    if (errors.failed()) {
        std::fprintf(stderr, "%s: %s: %s\n", prog, path, errors.message().c_str());
        return 1;
    }
    XmlText parentName(elements.parent.c_str());
    XmlText childName(elements.child.c_str());
    XmlText attrName(attr);
    const DOMNodeList* parents = doc->getElementsByTagName(parentName.get());
    for (XMLSize_t i = 0; i < parents->getLength(); ++i) {
        printChildAttributes(static_cast<const DOMElement*>(parents->item(i)), childName.get(),
                             attrName.get());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "Usage %s <config-directory> <element/subelement> <attr> \n", argv[0]);
        return 1;
    }
    char path[1024];
    int len = std::snprintf(path, sizeof path, "%s/server.xml", argv[1]);
    if (len < 0 || static_cast<size_t>(len) >= sizeof path) {
        std::fprintf(stderr, "%s: configuration directory name too long\n", argv[0]);
        return 1;
    }
    ElementPath elements = splitElementPath(argv[2]);

    try {
        XMLPlatformUtils::Initialize();
    } catch (...) {
        std::fputs("Error during initialization! :\n", stderr);
        return 1;
    }
    int status = query(argv[0], path, elements, argv[3]);
    XMLPlatformUtils::Terminate();
    return status;
}
