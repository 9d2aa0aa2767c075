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

// Headers never forwarded as the client sent them, besides Connection and
// the client-fact headers.
const char* const kCleanedHeaders[] = {"connection", "transfer-encoding", "expect", "proxy-ping"};

}  // namespace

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

namespace {

// The value of each row's key in pb, as INTpblock_findval would give it (the
// first entry of that name in the block's walk order), in one walk of the
// block instead of one lookup per row.
template <size_t N>
void findKeys(const pblock* pb, const ProxyHeaderMapping (&rows)[N], const char* (&values)[N]) {
    for (const char*& v : values) v = nullptr;
    for (int i = 0; pb && pb->ht && i < pb->hsize; ++i)
        for (const pb_entry* e = pb->ht[i]; e; e = e->next)
            for (size_t k = 0; k < N; ++k)
                if (!values[k] && std::strcmp(e->param->name, rows[k].key) == 0) values[k] = e->param->value;
}

}  // namespace

int collectProxyFacts(Session* sn, Request* rq, ProxyFact* out) {
    int n = 0;
    if (sn && sn->client) {
        const char* values[kSessionRows];
        findKeys(sn->client, mapSessionHeaders, values);
        for (int k = 0; k < kSessionRows; ++k)
            if (values[k] && !std::strpbrk(values[k], "\r\n"))
                out[n++] = ProxyFact{mapSessionHeaders[k].header, values[k], false};
    }
    if (rq && rq->vars) {
        for (const ProxyHeaderMapping& row : mapVarsHeaders) {
            const char* v = INTpblock_findval(row.key, rq->vars);
            if (v) out[n++] = ProxyFact{row.header, v, true};
        }
    }
    return n;
}

void encodeProxyHeaders(Session* sn, Request* rq, pblock* headers) {
    if (!headers) return;
    ProxyFact facts[kMaxProxyFacts];
    const int n = collectProxyFacts(sn, rq, facts);
    for (int i = 0; i < n; ++i)
        INTpblock_nvinsert(facts[i].header, facts[i].escaped ? escapeFact(facts[i].value).c_str() : facts[i].value,
                           headers);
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
        HopNames names;
        names.add(connection->value);
        INTparam_free(connection);
        names.removeFrom(headers);
    }
}

void cleanRequestHeaders(pblock* headers) {
    if (!headers) return;
    removeConnectionHeader(headers);
    for (const char* name : kCleanedHeaders) removeAllEntries(name, headers);
    for (const ProxyHeaderMapping& row : mapSessionHeaders) removeAllEntries(row.header, headers);
    for (const ProxyHeaderMapping& row : mapVarsHeaders) removeAllEntries(row.header, headers);
}

bool isCleanedHeader(const char* name) {
    // Told apart by the first letter: at most one comparison but for the
    // client-fact headers, which all begin with "proxy-".
    switch (name[0]) {
    case 'c':
        return std::strcmp(name, "connection") == 0;
    case 't':
        return std::strcmp(name, "transfer-encoding") == 0;
    case 'e':
        return std::strcmp(name, "expect") == 0;
    case 'p':
        break;
    default:
        return false;
    }
    if (std::strncmp(name, "proxy-", 6) != 0) return false;
    if (std::strcmp(name, "proxy-ping") == 0) return true;
    for (const ProxyHeaderMapping& row : mapSessionHeaders)
        if (std::strcmp(name, row.header) == 0) return true;
    for (const ProxyHeaderMapping& row : mapVarsHeaders)
        if (std::strcmp(name, row.header) == 0) return true;
    return false;
}

void HopNames::append(char c) {
    if (heap_.empty() && used_ < kInline) {
        inline_[used_++] = c;
        return;
    }
    if (heap_.empty()) heap_.assign(inline_, used_);
    heap_ += c;
}

void HopNames::add(const char* value) {
    for (const char* p = value ? value : ""; *p;) {
        p += std::strspn(p, kConnectionSeparators);
        const size_t len = std::strcspn(p, kConnectionSeparators);
        if (len == 0) break;
        // Header names are stored in lower case; field names ignore case.
        for (size_t i = 0; i < len; ++i) {
            const char c = p[i];
            append(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
        }
        append(' ');
        p += len;
    }
}

bool HopNames::has(const char* name) const {
    const size_t len = std::strlen(name);
    const char* names = data();
    const size_t total = size();
    for (size_t at = 0; at < total;) {
        const char* end = static_cast<const char*>(std::memchr(names + at, ' ', total - at));
        const size_t n = static_cast<size_t>(end - (names + at));
        if (n == len && std::memcmp(names + at, name, len) == 0) return true;
        at += n + 1;
    }
    return false;
}

void HopNames::removeFrom(pblock* headers) {
    char* names = data();
    const size_t total = size();
    for (size_t at = 0; at < total;) {
        char* end = static_cast<char*>(std::memchr(names + at, ' ', total - at));
        *end = '\0';
        removeAllEntries(names + at, headers);
        *end = ' ';
        at = static_cast<size_t>(end - names) + 1;
    }
}

DaemonId consumeRouteCookie(const ProxyConfig& config, const char* value, std::string& kept) {
    DaemonId id = DaemonId::Invalid;
    kept.clear();
    const char* routeName = config.routeCookie() ? config.routeCookie() : "";
    const size_t routeLen = std::strlen(routeName);
    const char* s = value ? value : "";
    for (;;) {
        const char* e = s + std::strcspn(s, ";,");
        const size_t len = static_cast<size_t>(e - s);
        if (len > 0) {
            const char* eq = static_cast<const char*>(std::memchr(s, '=', len));
            const bool isRoute = eq && static_cast<size_t>(eq - s) == routeLen &&
                                 std::memcmp(s, routeName, routeLen) == 0 && eq + 1 < e;
            // The cookie goes on whole, shortened, or not at all (this
            // proxy's component alone is consumed).
            const char* cut = nullptr;  // with rest: the cookie without this proxy's component
            const char* rest = nullptr;
            bool dropped = false;
            if (isRoute) {
                const char* v = eq + 1;
                const size_t valueLen = static_cast<size_t>(e - v);
                if (id == DaemonId::Invalid) id = idFromValue(v, valueLen);
                const char* dot = static_cast<const char*>(std::memchr(v, '.', valueLen));
                if (!dot) {
                    dropped = true;
                } else if (dot + 1 < e) {
                    cut = v;
                    rest = dot + 1;
                }
            }
            if (!dropped) {
                if (!kept.empty()) kept += "; ";
                if (cut) {
                    kept.append(s, static_cast<size_t>(cut - s));
                    kept.append(rest, static_cast<size_t>(e - rest));
                } else {
                    kept.append(s, len);
                }
            }
        }
        if (*e == '\0') break;
        s = e + 1;
        if (*s == ' ') ++s;
    }
    return id;
}

DaemonId extractDaemonId(const ProxyConfig& config, const char* uri, const char* jroute, pblock* headers) {
    DaemonId id = DaemonId::Invalid;
    if (const char* route = routeFromUri(config, uri)) id = idFromRoute(route, jroute);

    pb_param* cookie = headers ? INTpblock_remove("cookie", headers) : nullptr;
    if (!cookie) return id;
    std::string kept;
    const DaemonId cookieId = consumeRouteCookie(config, cookie->value, kept);
    if (id == DaemonId::Invalid) id = cookieId;
    if (kept.empty()) {
        INTparam_free(cookie);
    } else {
        setValue(cookie, kept);
        INTpblock_pinsert(cookie, headers);
    }
    return id;
}

void rewriteCookies(const ProxyConfig& config, DaemonId id, pblock* responseHeaders) {
    // Most answers set no cookie: one lookup instead of a walk of the block.
    if (!responseHeaders || !INTpblock_find("set-cookie", responseHeaders)) return;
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
