// Proxy configuration: directive parameters to a typed record.
#include "ProxyConfig.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Bounds and defaults of the time-outs, in milliseconds.
struct TimeoutSetting {
    const char* key;
    long long defaultMs;
    long long lowerMs;
    long long upperMs;
};

constexpr TimeoutSetting kPollTimeout{"poll-timeout", 300000, 1000, 21600000};
constexpr TimeoutSetting kConnectTimeout{"connect-timeout", 5000, 10, 75000};
constexpr TimeoutSetting kConnectInterval{"connect-interval", 500, 10, 30000};
constexpr TimeoutSetting kKeepAliveTimeout{"keep-alive-timeout", 30000, 0, 21600000};

// Decimal value of a text as the configuration reads numbers: leading blanks,
// an optional sign and digits; a text without digits counts as 0. Saturates
// instead of overflowing.
long long decimalValue(const char* text) {
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    if (end == text) return 0;
    return v;  // strtoll saturates at LLONG_MIN/LLONG_MAX on overflow
}

PRIntervalTime timeoutValue(pblock* pb, const TimeoutSetting& s) {
    const char* text = INTpblock_findval(s.key, pb);
    long long ms = text ? decimalValue(text) : s.defaultMs;
    if (ms > s.upperMs) ms = s.upperMs;
    if (ms < s.lowerMs) ms = s.lowerMs;
    return PR_MillisecondsToInterval(static_cast<PRUint32>(ms));
}

char* copyText(const char* text) { return strdup(text ? text : ""); }

void freeListTexts(CList<char>& list) {
    for (CListNode<char>* n = list.head(); n; n = n->next) std::free(n->element);
    list.clear();
}

void copyList(const CList<char>& from, CList<char>& to) {
    CListConstIterator<char> it(&from);
    while (const char* text = it()) to.Append(strdup(text));
}

}  // namespace

ProxyConfig::ProxyConfig() = default;

ProxyConfig::ProxyConfig(pblock* pb) {
    servers_ = copyText(INTpblock_findval("servers", pb));
    const char* cookie = INTpblock_findval("route-cookie", pb);
    routeCookie_ = copyText(cookie ? cookie : "JROUTE");

    addParameters(pb, "sticky-param", stickyParameters_);
    if (stickyParameters_.count() == 0) stickyParameters_.Append(strdup("jsessionid"));
    addParameters(pb, "sticky-cookie", stickyCookies_);
    if (stickyCookies_.count() == 0) {
        stickyCookies_.Append(strdup("JSESSIONID"));
        stickyCookies_.Append(strdup("JSESSIONIDSSO"));
    }

    const char* retries = INTpblock_findval("retries", pb);
    if (retries) {
        long long v = decimalValue(retries);
        if (v > INT_MAX) v = INT_MAX;
        if (v < INT_MIN) v = INT_MIN;
        retries_ = static_cast<int>(v);
    } else {
        retries_ = 2;
    }

    pollTimeout_ = timeoutValue(pb, kPollTimeout);
    connectTimeout_ = timeoutValue(pb, kConnectTimeout);
    connectInterval_ = timeoutValue(pb, kConnectInterval);
    keepAliveTimeout_ = timeoutValue(pb, kKeepAliveTimeout);

    const char* persistent = INTpblock_findval("always-persistent", pb);
    alwaysPersistent_ = persistent ? INTutil_getboolean(persistent, 0) : 0;
}

ProxyConfig::~ProxyConfig() { freeTexts(); }

void ProxyConfig::freeTexts() {
    std::free(servers_);
    servers_ = nullptr;
    std::free(routeCookie_);
    routeCookie_ = nullptr;
    freeListTexts(stickyParameters_);
    freeListTexts(stickyCookies_);
}

void ProxyConfig::init(const ProxyConfig& other) {
    if (&other == this) return;
    freeTexts();
    servers_ = other.servers_ ? strdup(other.servers_) : nullptr;
    routeCookie_ = other.routeCookie_ ? strdup(other.routeCookie_) : nullptr;
    retries_ = other.retries_;
    pollTimeout_ = other.pollTimeout_;
    connectTimeout_ = other.connectTimeout_;
    connectInterval_ = other.connectInterval_;
    keepAliveTimeout_ = other.keepAliveTimeout_;
    alwaysPersistent_ = other.alwaysPersistent_;
    copyList(other.stickyParameters_, stickyParameters_);
    copyList(other.stickyCookies_, stickyCookies_);
}

void ProxyConfig::addParameters(pblock* pb, const char* name, CList<char>& list) {
    if (!pb || !name) return;
    for (int i = 0; i < pb->hsize; ++i) {
        for (pb_entry* e = pb->ht[i]; e; e = e->next) {
            pb_param* pp = e->param;
            if (pp && pp->name && pp->value && std::strcmp(pp->name, name) == 0)
                list.Append(strdup(pp->value));
        }
    }
}

bool ProxyConfig::matches(const char* text, const char* name) {
    if (!text || !name) return false;
    size_t n = std::strlen(name);
    if (std::strncmp(text, name, n) != 0) return false;
    return text[n] == '\0' || text[n] == '=';
}

bool ProxyConfig::isSticky(const CList<char>& list, const char* text) {
    for (const CListNode<char>* n = list.head(); n; n = n->next)
        if (matches(text, n->element)) return true;
    return false;
}

bool ProxyConfig::strmatch(const char* a, const char* b) {
    if (a == b) return true;
    if (!a || !b) return false;
    return std::strcmp(a, b) == 0;
}
