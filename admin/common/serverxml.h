// serverxml.h - the server.xml reader of the navigation and Java-switch pages.
#ifndef ADMIN_COMMON_SERVERXML_H
#define ADMIN_COMMON_SERVERXML_H

#include <string>
#include <vector>

namespace admin {

// One VSCLASS element: its id and the ids of its VS child elements.
struct VsClass {
    std::string id;
    std::vector<std::string> servers;
};

// What the reader found; classes in document order.
struct ServerXml {
    bool ok = false;  // false when the parser could not start or the file not be parsed
    std::vector<VsClass> classes;
};

// "<root>/<instance>/conf_bk/server.xml", the copy the console reads; empty
// when the path does not fit 1023 bytes or a part is not a plain name.
std::string serverXmlPath(const char* root, const char* instance);

// Parses path with Xerces-C's DOM parser (validation auto, namespaces off).
// Every external DTD or entity is answered with empty input, so nothing but
// path is read; validation errors are ignored. Entity expansion is bounded
// (Xerces' security manager): a document over the limit is a fatal error.
// A failed parser
// initialisation writes "Error during initialization! :\n" and a line end to
// standard error; an unreadable file or a fatal parse error gives ok = false
// and no classes.
ServerXml readServerXml(const std::string& path);

// Ids of every VSCLASS, at most limit of them.
std::vector<std::string> classIds(const ServerXml& xml, size_t limit);

// VS ids of the first class whose id equals classId (none when classId is
// NULL or matches no class), at most limit of them.
std::vector<std::string> serverIds(const ServerXml& xml, const char* classId, size_t limit);

}  // namespace admin

#endif
