// identity.h - the server's identity: the files it opens as root in its own tree, and the
// service user (init.conf's `User`) it takes before it serves.
#ifndef KX_IDENTITY_IDENTITY_H
#define KX_IDENTITY_IDENTITY_H

#include <sys/types.h>

#include <string>

namespace kxcore {

// Opens path for writing (flags O_APPEND or O_TRUNC; created with mode 0644). A server
// running as root opens it with O_NOFOLLOW and refuses anything but a regular file, so a
// link or device planted in its tree is never written through. -1 with err naming the path.
int openServerFile(const std::string& path, int flags, std::string& err);

// The service user a server running as root takes (uid 0 and empty name: none).
struct ServiceUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// When the server runs as root and name is not empty: looks the user up (at start-up,
// before anything is opened); false with err naming it when it does not exist. A server
// not running as root keeps its identity, so out stays empty.
bool findServiceUser(const std::string& name, ServiceUser& out, std::string& err);

// Takes the user's uid, gid and supplementary groups for the whole process (nothing for
// an empty user); false with err when the switch fails or root could be taken back.
bool becomeServiceUser(const ServiceUser& user, std::string& err);

}  // namespace kxcore

#endif
