// admin-check-admpw: the administration server's door. The client's address must match
// admip and its host name (reverse lookup, confirmed by a forward lookup) admdns; then
// HTTP basic authentication against the admpw file's "user:{SHA}base64" lines.
#include <arpa/inet.h>
#include <netdb.h>
#include <nss.h>
#include <pk11pub.h>
#include <plbase64.h>
#include <prmem.h>
#include <strings.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "adminsrv/adminsrv.h"

namespace kxcore {

namespace {

// Refuses or admits a request in stages, cheapest first: address pattern, host name pattern, then
// credentials against the password file. Each stage that turns a client away goes through one
// helper, which decides from the directive's final parameter whether the request ends there or is
// left to later functions. A request that passes has auth-user and auth-type in rq->vars, where
// the CGI environment code picks them up. No state is kept between requests: the file is read
// again for each check that gets as far as the password.
constexpr char kFn[] = "admin-check-admpw";
constexpr size_t kSha1 = 20;

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes above
// 127 would be where char is signed.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Base64 text to bytes; false when it is not base64.
bool decode64(const std::string& text, std::string& out) {
    if (text.empty() || text.size() % 4 != 0) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') return false;
    // Padding shortens the result: 28 characters ending in one '=' give 28 / 4 * 3 - 1 = 20 bytes,
    // exactly a SHA-1 digest.
    size_t pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : (text.back() == '=' ? 1 : 0);
    size_t len = text.size() / 4 * 3 - pad;
    // The decoder writes into this buffer and adds no terminator, so the string has to have its
    // final size beforehand.
    out.assign(len, '\0');
    return PL_Base64Decode(text.data(), static_cast<PRUint32>(text.size()), &out[0]) != nullptr;
}

// On false the contents of out are not usable, so callers must test the result first.
bool sha1(const std::string& text, unsigned char out[kSha1]) {
    if (!NSS_IsInitialized()) return false;  // the server starts NSS before any request
    return PK11_HashBuf(SEC_OID_SHA1, out, reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<PRInt32>(text.size())) == SECSuccess;
}

// Collects the differences of all n bytes instead of stopping at the first, so the time taken does
// not tell how many leading bytes matched.
bool sameBytes(const unsigned char* a, const unsigned char* b, size_t n) {
    unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i) diff = static_cast<unsigned char>(diff | (a[i] ^ b[i]));
    return diff == 0;
}

// The client's host name: reverse lookup, kept only when a forward lookup of that name
// gives the address back. "" when there is none.
std::string confirmedName(const std::string& ip) {
    sockaddr_storage ss{};
    socklen_t len = 0;
    // Both pointers view the same zeroed storage; the family is filled in only once the text has
    // parsed as that kind of address.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        len = sizeof *v4;
    } else if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        len = sizeof *v6;
    } else {
        return "";
    }
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes the lookup fail when there is no name; otherwise the numeric address would
    // come back as if it were a host name.
    if (getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0) return "";
    addrinfo hints{}, *res = nullptr;
    // Restricting the family means the answers can be compared with the client's own kind of
    // address, and one socket type avoids getting each address several times.
    hints.ai_family = ss.ss_family;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0) return "";
    bool back = false;
    for (addrinfo* a = res; a && !back; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = "";
        const void* addr = a->ai_family == AF_INET
                               ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                               : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        // The comparison is textual, so ip has to be spelled the way inet_ntop writes it. One
        // matching address is enough for a host that has several.
        back = inet_ntop(a->ai_family, addr, text, sizeof text) && ip == text;
    }
    freeaddrinfo(res);
    return back ? host : "";
}

// Credentials of a "Basic" Authorization header.
bool basicCredentials(const char* header, std::string& user, std::string& password) {
    if (!header) return false;
    std::string h = header;
    size_t sp = h.find(' ');
    // The scheme name is matched without regard to case, as HTTP requires.
    if (sp == std::string::npos || strcasecmp(h.substr(0, sp).c_str(), "basic") != 0) return false;
    size_t at = h.find_first_not_of(' ', sp);
    std::string pair;
    if (at == std::string::npos || !decode64(h.substr(at), pair)) return false;
    // The first colon separates the two parts, so a password may contain colons: "ann:a:b" gives
    // user "ann" and password "a:b". An empty password passes here, an empty user name does not.
    size_t colon = pair.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    user = pair.substr(0, colon);
    password = pair.substr(colon + 1);
    // The name is later written to the log and to auth-user, where a line break could start a
    // forged line.
    return user.find_first_of("\r\n") == std::string::npos;
}

// Only a final refusal sets a status. A 401 also replaces any earlier challenge, so the response
// carries just this one.
int refusal(Session* sn, Request* rq, bool final, int code) {
    if (!final) return REQ_NOACTION;  // another check may still let the request in
    INThttp_status(sn, rq, code, nullptr);
    if (code == 401) {
        while (pb_param* old = INTpblock_fr("www-authenticate", rq->srvhdrs, 1)) INTparam_free(old);
        INTpblock_nvinsert("www-authenticate", "Basic realm=\"Administration Server\"", rq->srvhdrs);
    }
    return REQ_ABORTED;
}

}  // namespace

// The password is hashed once, before the lines are scanned. The first line with this exact user
// name and a well-formed digest decides; a malformed line is skipped, and later duplicates after a
// decision are not looked at.
bool admpwAccepts(const std::string& admpw, const std::string& user, const std::string& password) {
    unsigned char given[kSha1];
    if (!sha1(password, given)) return false;
    std::istringstream lines(admpw);
    std::string line;
    bool accepted = false;
    while (std::getline(lines, line)) {
        // Files with CRLF line ends would otherwise leave a '\r' that makes the base64 text
        // invalid.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos || line.compare(0, colon, user) != 0 || colon != user.size()) continue;
        std::string hash = line.substr(colon + 1), digest;
        // The size check has to come before the comparison, which reads kSha1 bytes from the
        // digest whatever its length.
        if (hash.compare(0, 5, "{SHA}") != 0 || !decode64(hash.substr(5), digest) || digest.size() != kSha1) continue;
        accepted = sameBytes(given, reinterpret_cast<const unsigned char*>(digest.data()), kSha1);
        break;
    }
    return accepted;
}

// An absent admip or admdns skips that check; when both are given, both must match.
int adminCheckAdmpw(pblock* pb, Session* sn, Request* rq) {
    const char* file = INTpblock_findval("admpwfile", pb);
    const char* dns = INTpblock_findval("admdns", pb);
    const char* ipPattern = INTpblock_findval("admip", pb);
    const char* finalText = INTpblock_findval("final", pb);
    const bool final = finalText && INTutil_getboolean(finalText, 0);
    const char* ipText = INTpblock_findval("ip", sn->client);
    const std::string ip = ipText ? ipText : "";
    const char* uri = INTpblock_findval("uri", rq->reqpb);

    // INTshexp_cmp gives 0 for a match. This test comes first because it needs no name lookup.
    if (ipPattern && INTshexp_cmp(ip.c_str(), ipPattern) != 0) {
        INTlog_error(LOG_SECURITY, kFn, sn, rq, "address %s does not match admip; %s refused", ip.c_str(), uri);
        return refusal(sn, rq, final, 403);
    }
    if (dns) {
        // A client without a confirmed name gets "" here and is refused below, whatever the
        // pattern is.
        const std::string name = lower(confirmedName(ip));
        if (name.empty() || INTshexp_cmp(name.c_str(), dns) != 0) {
            INTlog_error(LOG_SECURITY, kFn, sn, rq, "host %s (%s) does not match admdns; %s refused",
                         name.empty() ? "without a name" : name.c_str(), ip.c_str(), uri);
            return refusal(sn, rq, final, 403);
        }
    }
    std::string user, password;
    if (!basicCredentials(INTpblock_findval("authorization", rq->headers), user, password))
        return refusal(sn, rq, final, 401);
    std::ifstream in(file ? file : "");
    // An unreadable password file ends the request with 500 even when final is not set, since it
    // is a server error and not a refusal of the client.
    if (!file || !in) {
        INTlog_error(LOG_MISCONFIG, kFn, sn, rq, "cannot read the password file %s", file ? file : "(admpwfile unset)");
        INThttp_status(sn, rq, 500, nullptr);
        return REQ_ABORTED;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (!admpwAccepts(text.str(), user, password)) {
        INTlog_error(LOG_SECURITY, kFn, sn, rq, "user %s failed to authenticate for %s", user.c_str(), uri);
        return refusal(sn, rq, final, 401);
    }
    while (pb_param* old = INTpblock_fr("auth-user", rq->vars, 1)) INTparam_free(old);
    while (pb_param* old = INTpblock_fr("auth-type", rq->vars, 1)) INTparam_free(old);
    // Earlier values were removed above, so these are the only ones that later steps find.
    INTpblock_nvinsert("auth-user", user.c_str(), rq->vars);
    INTpblock_nvinsert("auth-type", "Basic", rq->vars);
    return REQ_PROCEED;
}

}  // namespace kxcore
