// serverxml.h - listeners and virtual servers from server.xml.
#ifndef KX_RUNTIME_SERVERXML_H
#define KX_RUNTIME_SERVERXML_H

#include <map>
#include <string>
#include <vector>

namespace kxcore {

struct ListenerConf {
    std::string id;
    std::string ip = "0.0.0.0";  // "any" means every address
    int port = 0;
    bool secure = false;
    std::string certNickname = "Server-Cert";
    int clientAuth = 0;  // 0 off, 1 request, 2 require
    std::string defaultVs;
};

struct VsConf {
    std::string id;
    std::string vsclass;
    std::string objectFile;  // relative names are taken from the config directory
    std::vector<std::string> connections;
    std::vector<std::string> urlhosts;
    std::map<std::string, std::string> props;  // PROPERTY name/value pairs: $name in the object file
};

struct ServerXml {
    std::vector<ListenerConf> listeners;
    std::vector<VsConf> servers;
};

// Reads path with the Xerces-C DOM parser and checks the references between
// listeners and virtual servers. Entity expansion is bounded (Xerces'
// security manager); a document over the limit is a parse error. False with
// err, which names path.
bool readServerXml(const std::string& path, ServerXml& out, std::string& err);

}  // namespace kxcore

#endif
