// ProxyConfig - the settings of one backend pool, read from the parameters of
// a Service directive that runs service_ferrow.
#ifndef FERROW_PROXYCONFIG_H
#define FERROW_PROXYCONFIG_H

#include <prinrval.h>

#include "CList.h"
#include "kxapi.h"

class ProxyConfig {
public:
    // An empty record (no texts, empty lists, numbers 0), to be filled by init().
    ProxyConfig();
    // Builds the record from a directive's parameters, with defaults and bounds.
    explicit ProxyConfig(pblock* pb);
    // Frees the servers text, the route-cookie text, every list text and the nodes.
    ~ProxyConfig();
    ProxyConfig(const ProxyConfig&) = delete;
    ProxyConfig& operator=(const ProxyConfig&) = delete;

    // Deep copy of other into this record: both texts, the numbers and a copy of
    // every list text in iteration order. Whatever this record held is freed first.
    void init(const ProxyConfig& other);

    // Appends a private copy of the value of every entry of pb named exactly
    // name, bucket by bucket, in the order the block yields them.
    static void addParameters(pblock* pb, const char* name, CList<char>& list);
    // True when text equals name, or starts with name immediately followed by '='.
    static bool matches(const char* text, const char* name);
    // True when text matches any name of the list.
    static bool isSticky(const CList<char>& list, const char* text);
    // True for the same pointer or equal texts; NULL matches only NULL.
    static bool strmatch(const char* a, const char* b);

    const char* servers() const { return servers_; }
    const CList<char>& stickyParameters() const { return stickyParameters_; }
    const CList<char>& stickyCookies() const { return stickyCookies_; }
    const char* routeCookie() const { return routeCookie_; }
    int retries() const { return retries_; }
    PRIntervalTime pollTimeout() const { return pollTimeout_; }
    PRIntervalTime connectTimeout() const { return connectTimeout_; }
    PRIntervalTime connectInterval() const { return connectInterval_; }
    PRIntervalTime keepAliveTimeout() const { return keepAliveTimeout_; }
    int alwaysPersistent() const { return alwaysPersistent_; }

private:
    void freeTexts();

    char* servers_ = nullptr;
    CList<char> stickyParameters_{0};
    CList<char> stickyCookies_{0};
    char* routeCookie_ = nullptr;
    int retries_ = 0;
    PRIntervalTime pollTimeout_ = 0;
    PRIntervalTime connectTimeout_ = 0;
    PRIntervalTime connectInterval_ = 0;
    PRIntervalTime keepAliveTimeout_ = 0;
    int alwaysPersistent_ = 0;
};

#endif
