// Client facts, header cleaning and route cookies.
#include "ProxyHeaders.h"

#include <cstring>
#include <string>

#include "PblockUtil.h"

const ProxyHeaderMapping mapSessionHeaders[7] = {
    {"ip", "proxy-ip", 1},
    {"cipher", "proxy-cipher", 0},
    {"keysize", "proxy-keysize", 0},
    {"secret-keysize", "proxy-secret-keysize", 0},
    {"issuer_dn", "proxy-issuer-dn", 0},
    {"user_dn", "proxy-user-dn", 0},
    {"ssl-id", "proxy-ssl-id", 0},
};

const ProxyHeaderMapping mapVarsHeaders[1] = {
    {"auth-cert", "proxy-auth-cert", 0},
};

namespace {

constexpr int kSessionRows = sizeof(mapSessionHeaders) / sizeof(mapSessionHeaders[0]);
constexpr int kVarsRows = sizeof(mapVarsHeaders) / sizeof(mapVarsHeaders[0]);

// Separators of the tokens of a Connection header.
constexpr char kConnectionSeparators[] = "()<>@,;:\\\"/[]?={} \t";

// Replaces a param's value by a core-heap copy of text.
void setValue(pb_param* pp, const std::string& text) {
    char* copy = static_cast<char*>(INTsystem_malloc(static_cast<int>(text.size()) + 1));
    if (!copy) return;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    INTsystem_free(pp->value);
    pp->value = copy;
}

int hexValue(unsigned char c) {
    // Below 'A' a digit; otherwise a letter of either case (bit 0x20 cleared).
    if (c < 'A') return c - '0';
    return (c & ~0x20) - 'A' + 10;
}

// Decodes %XX in place; a '%' with fewer than two characters after it is copied.
void unescapeInPlace(char* s) {
    char* out = s;
    for (char* p = s; *p;) {
        if (p[0] == '%' && p[1] != '\0' && p[2] != '\0') {
            int v = 16 * hexValue(static_cast<unsigned char>(p[1])) + hexValue(static_cast<unsigned char>(p[2]));
            *out++ = static_cast<char>(v & 0xFF);
            p += 3;
        } else {
            *out++ = *p++;
        }
    }
    *out = '\0';
}

// Copy of s with '%', CR and LF written as '%' and two lower-case hex digits.
std::string escapeFact(const char* s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const char* p = s; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '%' || c == '\r' || c == '\n') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void lowerInPlace(char* s) {
    for (; *s; ++s)
        if (*s >= 'A' && *s <= 'Z') *s = static_cast<char>(*s + 32);
}

// The route text of the last sticky URL parameter that carries one, or nullptr.
const char* routeFromUri(const ProxyConfig& config, const char* uri) {
    const char* route = nullptr;
    for (const char* p = uri ? std::strchr(uri, ';') : nullptr; p; p = std::strchr(p, ';')) {
        ++p;
        if (!ProxyConfig::isSticky(config.stickyParameters(), p)) continue;
        const char* q = p + std::strcspn(p, "=;/");
        q += std::strcspn(q, ":;/");
        if (*q == ':') route = q + 1;
        p = q;
    }
    return route;
}

// The id in a route text after the components that the proxies of jroute used.
DaemonId idFromRoute(const char* route, const char* jroute) {
    int skip = 0;
    if (jroute) {
        skip = 1;
        for (const char* c = jroute; *c; ++c)
            if (*c == '.') ++skip;
    }
    const char* r = route;
    for (int i = 0; i < skip; ++i) {
        while (*r && *r != '.' && *r != ';' && *r != '/') ++r;
        if (*r != '.') return DaemonId::Invalid;
        ++r;
    }
    return DaemonId(r);
}

// Reads an id from the start of a value of length len (not NUL-terminated).
DaemonId idFromValue(const char* value, size_t len) {
    char text[DaemonId::sizeEncoded + 1] = {0};
    std::memcpy(text, value, len < sizeof(text) - 1 ? len : sizeof(text) - 1);
    return DaemonId(text);
}

}  // namespace

void encodeProxyHeaders(Session* sn, Request* rq, pblock* headers) {
    if (!headers) return;
    if (sn && sn->client) {
        for (const ProxyHeaderMapping& row : mapSessionHeaders) {
            const char* v = INTpblock_findval(row.key, sn->client);
            if (v && !std::strpbrk(v, "\r\n")) INTpblock_nvinsert(row.header, v, headers);
        }
    }
    if (rq && rq->vars) {
        for (const ProxyHeaderMapping& row : mapVarsHeaders) {
            const char* v = INTpblock_findval(row.key, rq->vars);
            if (v) INTpblock_nvinsert(row.header, escapeFact(v).c_str(), headers);
        }
    }
}

void decodeProxyHeaders(pblock* headers, Session* sn, Request* rq) {
    for (int i = 0; i < kSessionRows + kVarsRows; ++i) {
        const bool isVar = i >= kSessionRows;
        const ProxyHeaderMapping& row = isVar ? mapVarsHeaders[i - kSessionRows] : mapSessionHeaders[i];
        pblock* target = isVar ? (rq ? rq->vars : nullptr) : (sn ? sn->client : nullptr);
        if (!target) continue;
        if (!row.replaceOnlyWhenPresent) removeAllEntries(row.key, target);
        pb_param* pp = headers ? INTpblock_remove(row.header, headers) : nullptr;
        if (!pp) continue;
        if (row.replaceOnlyWhenPresent) removeAllEntries(row.key, target);
        // Rename in place before inserting: the block hashes by the current name.
        std::strcpy(pp->name, row.key);
        if (isVar && pp->value) unescapeInPlace(pp->value);
        INTpblock_pinsert(pp, target);
    }
}

void removeConnectionHeader(pblock* headers) {
    if (!headers) return;
    while (pb_param* connection = INTpblock_remove("connection", headers)) {
        if (connection->value) {
            char* state = nullptr;
            for (char* token = INTutil_strtok(connection->value, kConnectionSeparators, &state); token;
                 token = INTutil_strtok(nullptr, kConnectionSeparators, &state)) {
                // Header names are stored in lower case; field names ignore case.
                lowerInPlace(token);
                removeAllEntries(token, headers);
            }
        }
        INTparam_free(connection);
    }
}

void cleanRequestHeaders(pblock* headers) {
    if (!headers) return;
    removeConnectionHeader(headers);
    removeAllEntries("transfer-encoding", headers);
    removeAllEntries("expect", headers);
    removeAllEntries("proxy-ping", headers);
    for (const ProxyHeaderMapping& row : mapSessionHeaders) removeAllEntries(row.header, headers);
    for (const ProxyHeaderMapping& row : mapVarsHeaders) removeAllEntries(row.header, headers);
}

DaemonId extractDaemonId(const ProxyConfig& config, const char* uri, const char* jroute, pblock* headers) {
    DaemonId id = DaemonId::Invalid;
    if (const char* route = routeFromUri(config, uri)) id = idFromRoute(route, jroute);

    pb_param* cookie = headers ? INTpblock_remove("cookie", headers) : nullptr;
    if (!cookie) return id;

    const char* routeName = config.routeCookie() ? config.routeCookie() : "";
    const size_t routeLen = std::strlen(routeName);
    std::string kept;
    const char* s = cookie->value ? cookie->value : "";
    for (;;) {
        const char* e = s + std::strcspn(s, ";,");
        const size_t len = static_cast<size_t>(e - s);
        if (len > 0) {
            const char* eq = static_cast<const char*>(std::memchr(s, '=', len));
            const bool isRoute = eq && static_cast<size_t>(eq - s) == routeLen &&
                                 std::memcmp(s, routeName, routeLen) == 0 && eq + 1 < e;
            std::string cookieText(s, len);
            if (isRoute) {
                const char* value = eq + 1;
                const size_t valueLen = static_cast<size_t>(e - value);
                if (id == DaemonId::Invalid) id = idFromValue(value, valueLen);
                const char* dot = static_cast<const char*>(std::memchr(value, '.', valueLen));
                if (!dot)
                    cookieText.clear();  // this proxy's component alone: consumed
                else if (dot + 1 < e)
                    cookieText = std::string(s, static_cast<size_t>(value - s)) + std::string(dot + 1, e);
            }
            if (!cookieText.empty()) {
                if (!kept.empty()) kept += "; ";
                kept += cookieText;
            }
        }
        if (*e == '\0') break;
        s = e + 1;
        if (*s == ' ') ++s;
    }

    if (kept.empty()) {
        INTparam_free(cookie);
    } else {
        setValue(cookie, kept);
        INTpblock_pinsert(cookie, headers);
    }
    return id;
}

void rewriteCookies(const ProxyConfig& config, DaemonId id, pblock* responseHeaders) {
    if (!responseHeaders) return;
    char idText[DaemonId::sizeEncoded + 1];
    idText[id.encode(idText, DaemonId::sizeEncoded)] = '\0';
    const char* routeName = config.routeCookie() ? config.routeCookie() : "";
    const size_t routeLen = std::strlen(routeName);

    // The entries present now; the route cookies added below are not visited.
    const std::vector<pb_param*> cookies = entriesNamed(responseHeaders, "set-cookie");
    std::vector<std::string> attributeSets;
    auto attributesOf = [](const char* text) {
        const char* semi = std::strchr(text, ';');
        return std::string(semi ? semi : "");
    };
    auto recorded = [&attributeSets](const std::string& a) {
        for (const std::string& r : attributeSets)
            if (r == a) return true;
        return false;
    };

    // Route cookies of further proxies: this proxy's id goes in front.
    for (pb_param* pp : cookies) {
        const char* v = pp->value;
        if (std::strncmp(v, routeName, routeLen) != 0 || v[routeLen] != '=' || std::strlen(v + routeLen + 1) < 4)
            continue;
        std::string text = std::string(routeName) + "=" + idText + "." + (v + routeLen + 1);
        setValue(pp, text);
        std::string a = attributesOf(pp->value);
        if (!recorded(a)) attributeSets.push_back(a);
    }

    // Sticky cookies: one route cookie per distinct attribute set.
    for (pb_param* pp : cookies) {
        if (!ProxyConfig::isSticky(config.stickyCookies(), pp->value)) continue;
        std::string a = attributesOf(pp->value);
        if (recorded(a)) continue;
        attributeSets.push_back(a);
        std::string text = std::string(routeName) + "=" + idText + a;
        INTpblock_nvinsert("set-cookie", text.c_str(), responseHeaders);
    }
}
