// The cluster and HTTP helpers: a small line-reading HTTP client over NSPR
// (with an NSS client handshake for "https") and the cluster directory's
// records.
#include "cladmin.h"

#include <cert.h>
#include <nss.h>
#include <prerror.h>
#include <prio.h>
#include <ssl.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "admin/paths.h"

// Talks to other administration servers over HTTP or HTTPS and reads the local records that say
// where they are. A caller opens a CLRequest with make_http_request, then reads the reply strictly
// in order through one CLBuffer: header first, then boundary, file name and content lines. The
// parse calls all draw on get_line_from_fd, so each consumes lines that cannot be read again.
// end_http_request closes the socket and frees the request. CL_getAdminURL supplies the protocol,
// host and port for such a request.
struct CLRequest {
    PRFileDesc* fd = nullptr;
    std::string pending;  // bytes read but not handed out yet
    size_t scanned = 0;   // bytes of pending known to hold no line feed
    bool eof = false;
};

namespace {

// Applies to each connect, handshake, send or receive separately, so a slow but steady reply can
// take longer in total.
constexpr int kTimeoutSeconds = 10;
constexpr size_t kMaxLine = 16u << 20;  // a longer line ends the reply
constexpr int kMaxHeaderLines = 200;
constexpr const char kBoundary[] = "--Config_File_Boundary--";
constexpr const char kFilePrefix[] = "--File: ";
constexpr const char kAdminIdentifier[] = "Tarnwell-Corva-Application-Server";

PRIntervalTime timeout() { return PR_SecondsToInterval(kTimeoutSeconds); }

bool startsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// NSS for the client handshake: read-only on the administration server's
// certificate database, once per process.
bool nssReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        // When NSS is already running in this process, its open database and policy are used as
        // they are.
        if (NSS_IsInitialized()) {
            ready = true;
            return;
        }
        auto dir = adm::paths::adminConfigDir();
        // Like the other failures here, this leaves ready false, and call_once does not try again.
        if (!dir) return;
        std::string dbName = "sql:" + *dir;
        if (NSS_Initialize(dbName.c_str(), "", "", "secmod.db", NSS_INIT_READONLY) != SECSuccess) return;
        ready = NSS_SetDomesticPolicy() == SECSuccess;
    });
    return ready;
}

int failureCode() { return PR_GetError() == PR_IO_TIMEOUT_ERROR ? CL_ERR_TIMEOUT : CL_ERR_CONNECT; }

bool resolve(const char* host, int port, PRNetAddr* addr) {
    // A numeric address is tried first and needs no name lookup. Both branches store the port in
    // network byte order.
    if (PR_StringToNetAddr(host, addr) == PR_SUCCESS) {
        if (PR_NetAddrFamily(addr) == PR_AF_INET6)
            addr->ipv6.port = PR_htons(static_cast<PRUint16>(port));
        else
            addr->inet.port = PR_htons(static_cast<PRUint16>(port));
        return true;
    }
    char buf[PR_NETDB_BUF_SIZE];
    PRHostEnt he;
    if (PR_GetHostByName(host, buf, sizeof buf, &he) != PR_SUCCESS) return false;
    // Only the first address of the host is used; there is no retry with the others.
    return PR_EnumerateHostEnt(0, &he, static_cast<PRUint16>(port), addr) > 0;
}

// Wraps fd in an NSS client socket and completes the handshake; NULL (fd
// closed) when the handshake or the peer's certificate is refused.
PRFileDesc* startTls(PRFileDesc* fd, const char* host, int* code) {
    // On success the returned descriptor sits on top of fd and takes it over, so the caller closes
    // only that one. On failure fd is already closed.
    PRFileDesc* ssl = nssReady() ? SSL_ImportFD(nullptr, fd) : nullptr;
    if (!ssl) {
        PR_Close(fd);
        *code = CL_ERR_TLS;
        return nullptr;
    }
    // The host name is set before the handshake because NSS compares the peer's certificate with
    // it. The reset puts the already connected socket into client mode, and the forced handshake
    // brings errors out here, not at the first send.
    if (SSL_OptionSet(ssl, SSL_SECURITY, PR_TRUE) != SECSuccess ||
        SSL_OptionSet(ssl, SSL_HANDSHAKE_AS_CLIENT, PR_TRUE) != SECSuccess || SSL_SetURL(ssl, host) != SECSuccess ||
        SSL_ResetHandshake(ssl, PR_FALSE) != SECSuccess ||
        SSL_ForceHandshakeWithTimeout(ssl, timeout()) != SECSuccess) {
        *code = PR_GetError() == PR_IO_TIMEOUT_ERROR ? CL_ERR_TIMEOUT : CL_ERR_TLS;
        PR_Close(ssl);
        return nullptr;
    }
    return ssl;
}

bool sendAll(PRFileDesc* fd, const char* data, size_t len) {
    while (len > 0) {
        // PR_Send takes a 32-bit length, so the data goes out in pieces of at most 1 MiB. The loop
        // advances by what was really sent.
        PRInt32 n = PR_Send(fd, data, static_cast<PRInt32>(len > (1 << 20) ? (1 << 20) : len), 0, timeout());
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

void storeLine(CLBuffer* buf, const std::string& line) {
    // The buffer grows to the longest line seen and never shrinks. Growing can move data, so
    // pointers to earlier lines must not be kept.
    if (static_cast<size_t>(buf->size) < line.size() + 1) {
        char* grown = static_cast<char*>(std::realloc(buf->data, line.size() + 1));
        if (!grown) return;
        buf->data = grown;
        buf->size = static_cast<int>(line.size() + 1);
    }
    std::memcpy(buf->data, line.data(), line.size());
    buf->data[line.size()] = '\0';
}

// The line's text without its line end.
std::string bare(const char* line) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Reads through the section's closing boundary (or the end of the stream).
void skipSection(CLRequest* req, CLBuffer* buf) {
    while (const char* line = get_line_from_fd(req, buf))
        if (startsWith(line, kBoundary)) return;
}

char** toList(const std::vector<std::string>& items) {
    // The extra zeroed entry is the null that ends the list; no items give a list holding just
    // that null.
    char** list = static_cast<char**>(std::calloc(items.size() + 1, sizeof(char*)));
    for (size_t i = 0; i < items.size(); ++i) list[i] = strdup(items[i].c_str());
    return list;
}

}  // namespace

extern "C" {

int CL_getUserAuth(char** auth, int* code) {
    const char* v = std::getenv("BASIC_AUTH_INFO");
    if (!v || !*v) {
        if (code) *code = CL_ERR_NO_AUTH;
        return -1;
    }
    *auth = strdup(v);
    return 0;
}

CLBuffer* new_buffer(int size) {
    // At least one byte is allocated, so data has room for a NUL even for a size of 0 or less.
    if (size < 1) size = 1;
    CLBuffer* b = static_cast<CLBuffer*>(std::calloc(1, sizeof(CLBuffer)));
    b->data = static_cast<char*>(std::calloc(static_cast<size_t>(size), 1));
    b->size = size;
    return b;
}

CLRequest* make_http_request(const char* protocol, const char* host, int port, const char* request, int* code) {
    int dummy;
    if (!code) code = &dummy;
    *code = CL_ERR_CONNECT;
    // Bad arguments are reported as CL_ERR_CONNECT, the value stored above before the first check.
    if (!protocol || !host || !request || port <= 0 || port > 65535) return nullptr;
    bool tls = strcasecmp(protocol, "https") == 0;
    if (!tls && strcasecmp(protocol, "http") != 0) return nullptr;
    PRNetAddr addr;
    if (!resolve(host, port, &addr)) return nullptr;
    PRFileDesc* fd = PR_OpenTCPSocket(addr.raw.family);
    if (!fd) return nullptr;
    if (PR_Connect(fd, &addr, timeout()) != PR_SUCCESS) {
        *code = failureCode();
        PR_Close(fd);
        return nullptr;
    }
    // startTls has closed the socket and set the code when it fails, so nothing is left to clean
    // up.
    if (tls && !(fd = startTls(fd, host, code))) return nullptr;
    if (!sendAll(fd, request, std::strlen(request))) {
        *code = failureCode();
        PR_Close(fd);
        return nullptr;
    }
    CLRequest* req = new CLRequest;
    req->fd = fd;
    *code = 0;
    return req;
}

// Asks for the root page and answers 1 only when the reply has status 200 and names the expected
// server. A failed connection, another status and another server all give 0.
int verify_is_admin(const char* protocol, const char* host, int port) {
    std::string request = "GET / HTTP/1.0\r\nHost: " + std::string(host ? host : "") + ":" + std::to_string(port) +
                          "\r\n\r\n";
    int code = 0;
    CLRequest* req = make_http_request(protocol, host, port, request.c_str(), &code);
    if (!req) return 0;
    CLBuffer* buf = new_buffer(1024);
    int ok = parse_http_header(req, buf, kAdminIdentifier) == 0 ? 1 : 0;
    end_http_request(req);
    std::free(buf->data);
    std::free(buf);
    return ok;
}

char* get_line_from_fd(CLRequest* req, CLBuffer* buf) {
    if (!req || !buf) return nullptr;
    for (;;) {
        size_t lf = req->pending.find('\n', req->scanned);
        if (lf != std::string::npos || (req->eof && !req->pending.empty())) {
            size_t end = lf == std::string::npos ? req->pending.size() : lf;
            size_t textEnd = end;
            while (textEnd > 0 && req->pending[textEnd - 1] == '\r') --textEnd;
            std::string line = req->pending.substr(0, textEnd);
            if (line.find('\0') != std::string::npos) {
                // No C string carries this line whole: the reply ends here
                // rather than hand out a cut line.
                req->eof = true;
                req->pending.clear();
                return nullptr;
            }
            if (lf != std::string::npos) line += '\n';
            req->pending.erase(0, lf == std::string::npos ? end : lf + 1);
            req->scanned = 0;
            storeLine(buf, line);
            return buf->data;
        }
        if (req->eof) return nullptr;
        req->scanned = req->pending.size();
        if (req->pending.size() > kMaxLine) {
            req->eof = true;
            req->pending.clear();
            return nullptr;
        }
        char chunk[16384];
        PRInt32 n = PR_Recv(req->fd, chunk, sizeof chunk, 0, timeout());
        if (n > 0) {
            req->pending.append(chunk, static_cast<size_t>(n));
        } else {
            req->eof = true;
            if (n < 0) {  // time-out or reset: nothing more is handed out
                req->pending.clear();
                return nullptr;
            }
        }
    }
}

int parse_http_header(CLRequest* req, CLBuffer* buf, const char* identifier) {
    const char* status = get_line_from_fd(req, buf);
    if (!status || !startsWith(status, "HTTP/")) return -1;
    const char* sp = std::strchr(status, ' ');
    // The result is worked out now because the next read overwrites the text sp points into. In
    // "HTTP/1.1 200 OK" sp[4] is the blank after 200; a status of "2000" fails.
    bool ok = sp && std::strncmp(sp + 1, "200", 3) == 0 && (sp[4] == ' ' || sp[4] == '\n' || sp[4] == '\0');
    bool identified = false;
    for (int i = 0; i < kMaxHeaderLines; ++i) {
        const char* line = get_line_from_fd(req, buf);
        if (!line) return -1;
        // The header is read to its blank line even after a bad status, and success needs both the
        // status and the identifier.
        if (std::strcmp(line, "\n") == 0) return ok && identified ? 0 : -1;
        std::string h = bare(line);
        size_t colon = h.find(':');
        if (colon == std::string::npos) continue;
        std::string name = h.substr(0, colon);
        if (strcasecmp(name.c_str(), "Server") != 0 && strcasecmp(name.c_str(), "Product") != 0) continue;
        size_t v = colon + 1;
        while (v < h.size() && (h[v] == ' ' || h[v] == '\t')) ++v;
        // A prefix is enough, so a version after the identifier is accepted. A null identifier
        // matches nothing and the call returns -1.
        if (identifier && h.compare(v, std::strlen(identifier), identifier) == 0) identified = true;
    }
    return -1;
}

int parse_xfile_boundary(CLRequest* req, CLBuffer* buf) {
    const char* line = get_line_from_fd(req, buf);
    return line && startsWith(line, kBoundary) ? 0 : -1;
}

// With "*" in name, any file is accepted and its name is written back, so name must then have room
// for 16 bytes. Other names are only compared.
int parse_xfilename(CLRequest* req, CLBuffer* buf, char* name) {
    const char* line = get_line_from_fd(req, buf);
    if (!line || !startsWith(line, kFilePrefix) || !name) return -1;
    std::string found = bare(line + std::strlen(kFilePrefix));
    if (std::strcmp(name, "*") != 0) return found == name ? 0 : -1;
    // 15 characters plus the NUL fill the 16 bytes. For a longer name the section is read past, so
    // after -2 the caller can go on with the next file name.
    if (found.size() >= 16) {
        skipSection(req, buf);
        return -2;
    }
    std::memcpy(name, found.c_str(), found.size() + 1);
    return 0;
}

void end_http_request(CLRequest* req) {
    if (!req) return;
    if (req->fd) PR_Close(req->fd);
    delete req;
}

int read_AbbrDescType_file(const char* path, char*** abbrs, char*** descs) {
    std::vector<std::string> a, d;
    // Both lists are set even when the file cannot be opened, so the caller can walk and free them
    // either way.
    std::ifstream f(path ? path : "", std::ios::binary);
    if (!f) {
        *abbrs = toList(a);
        *descs = toList(d);
        return -1;
    }
    std::string line;
    while (std::getline(f, line)) {
        // The first colon splits the line, so a description may hold colons: "a:b:c" gives "a" and
        // "b:c" with a line feed added.
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        a.push_back(line.substr(0, colon));
        d.push_back(line.substr(colon + 1) + "\n");
    }
    *abbrs = toList(a);
    *descs = toList(d);
    return 0;
}

int CL_getAdminURL(const char* product, CLMember* m, int* code) {
    if (code) *code = CL_ERR_CONNECT;
    if (!m || !m->name) return -1;
    auto base = adm::paths::adminConfigFile("cluster");
    auto productDir = base ? adm::paths::child(*base, product) : std::nullopt;
    auto memberDir = productDir ? adm::paths::child(*productDir, m->name) : std::nullopt;
    if (!memberDir) return -1;
    std::ifstream f(*memberDir + "/adminURL");
    std::string line;
    if (!f || !std::getline(f, line)) return -1;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    size_t sep = line.find("://");
    size_t colon = line.rfind(':');
    // The last colon must come after at least one host character. For "http" sep is 4 and the host
    // starts at 7, so the colon must be at 8 or later; without a port the last colon is the one at
    // 4 and fails.
    if (sep == std::string::npos || sep == 0 || colon <= sep + 3 || colon + 1 >= line.size()) return -1;
    std::string portText = line.substr(colon + 1);
    for (char c : portText)
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    // Five digits at most keep atoi within int; 99999 still fails the range check below.
    if (portText.size() > 5) return -1;
    int port = std::atoi(portText.c_str());
    if (port <= 0 || port > 65535) return -1;
    // Filled in only after every check has passed, so a failed call leaves the member as it was.
    // The strings are heap copies.
    m->protocol = strdup(line.substr(0, sep).c_str());
    m->host = strdup(line.substr(sep + 3, colon - sep - 3).c_str());
    m->port = port;
    if (code) *code = 0;
    return 0;
}

int PR_AR_GetHostByName(const char* name, char* buf, PRIntn size, PRHostEnt* he, PRIntervalTime, PRUint16) {
    // The strings and addresses in he point into buf, so buf must live as long as he is used.
    return PR_GetHostByName(name, buf, size, he) == PR_SUCCESS ? 0 : -1;
}

}  // extern "C"
