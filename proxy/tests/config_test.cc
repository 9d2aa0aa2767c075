// Proxy configuration: directive parameters to fields, defaults and bounds,
// sticky-name matching, deep copy; the list template it uses.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CList.h"
#include "ProxyConfig.h"

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Owns one parameter block for the length of a scope. The pairs go in one by one in the given
// order, so a name can occur more than once, which the sticky cases and the addParameters test
// need.
struct Block {
    explicit Block(const Params& params) : pb(INTpblock_create(7)) {
        for (const auto& p : params) INTpblock_nvinsert(p.first.c_str(), p.second.c_str(), pb);
    }
    ~Block() { INTpblock_free(pb); }
    pblock* pb;
};

// Copies the texts into strings so that the result can be compared as a whole, order and count
// included, and stays valid after the list is gone. The iterator's null return ends the loop.
std::vector<std::string> texts(const CList<char>& list) {
    std::vector<std::string> out;
    CListConstIterator<char> it(&list);
    while (const char* t = it()) out.push_back(t);
    return out;
}

// The configuration hands out timeouts as interval ticks, so expected milliseconds take the same
// conversion before they are compared.
PRIntervalTime ms(PRUint32 v) { return PR_MillisecondsToInterval(v); }

// Rows fill this by position, so the order of the fields must stay in step with the table below.
// The millisecond fields hold the value expected after bounding, not the one given.
struct ConfigCase {
    const char* what;
    Params params;
    std::string servers;
    std::string routeCookie;
    int retries;
    PRUint32 pollMs, connectMs, intervalMs, keepAliveMs;
    int alwaysPersistent;
    std::vector<std::string> stickyParams;
    std::vector<std::string> stickyCookies;
};

// Expected when a block names no sticky keys. Order counts, since whole vectors are compared.
const std::vector<std::string> kDefaultParams{"jsessionid"};
const std::vector<std::string> kDefaultCookies{"JSESSIONID", "JSESSIONIDSSO"};

TEST(ProxyConfig, ParametersBecomeFieldsWithDefaultsAndBounds) {
    // Out-of-range times are pulled to the nearest bound instead of being refused: a
    // connect-timeout of 75001 becomes 75000, a poll-timeout of 10 becomes 1000. Text that is no
    // number counts as 0 first and is bounded afterwards, so "soon" also ends at 1000. A
    // twenty-digit keep-alive-timeout must end at the upper bound, 21600000, and not wrap round.
    const std::vector<ConfigCase> cases = {
        {"defaults", {}, "", "JROUTE", 2, 300000, 5000, 500, 30000, 0, kDefaultParams, kDefaultCookies},
        {"given values",
         {{"servers", "a:8080, https://b:8443/"}, {"route-cookie", "MYROUTE"}, {"retries", "5"},
          {"poll-timeout", "60000"}, {"connect-timeout", "2000"}, {"connect-interval", "100"},
          {"keep-alive-timeout", "15000"}, {"always-persistent", "yes"}},
         "a:8080, https://b:8443/", "MYROUTE", 5, 60000, 2000, 100, 15000, 1, kDefaultParams, kDefaultCookies},
        {"lower bounds",
         {{"poll-timeout", "10"}, {"connect-timeout", "0"}, {"connect-interval", "9"}, {"keep-alive-timeout", "-1"}},
         "", "JROUTE", 2, 1000, 10, 10, 0, 0, kDefaultParams, kDefaultCookies},
        {"exactly the bounds",
         {{"poll-timeout", "1000"}, {"connect-timeout", "75000"}, {"connect-interval", "30000"},
          {"keep-alive-timeout", "0"}},
         "", "JROUTE", 2, 1000, 75000, 30000, 0, 0, kDefaultParams, kDefaultCookies},
        {"upper bounds",
         {{"poll-timeout", "99999999"}, {"connect-timeout", "75001"}, {"connect-interval", "999999"},
          {"keep-alive-timeout", "99999999999999999999"}},
         "", "JROUTE", 2, 21600000, 75000, 30000, 21600000, 0, kDefaultParams, kDefaultCookies},
        {"non-numeric texts count as 0",
         {{"retries", "many"}, {"poll-timeout", "soon"}, {"connect-timeout", "x"}, {"connect-interval", ""},
          {"keep-alive-timeout", "forever"}, {"always-persistent", "perhaps"}},
         "", "JROUTE", 0, 1000, 10, 10, 0, 0, kDefaultParams, kDefaultCookies},
        {"negative retries kept", {{"retries", "-3"}}, "", "JROUTE", -3, 300000, 5000, 500, 30000, 0,
         kDefaultParams, kDefaultCookies},
        {"sticky keys replace their own defaults only",
         {{"sticky-cookie", "SID"}, {"sticky-cookie", "OTHER"}},
         "", "JROUTE", 2, 300000, 5000, 500, 30000, 0, kDefaultParams, {"SID", "OTHER"}},
        {"sticky parameters in order",
         {{"sticky-param", "sid"}, {"sticky-param", "jsessionid"}, {"sticky-param", "x"}},
         "", "JROUTE", 2, 300000, 5000, 500, 30000, 0, {"sid", "jsessionid", "x"}, kDefaultCookies},
    };
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.what);
        Block b(c.params);
        ProxyConfig config(b.pb);
        // The server list comes back as the raw text, with its separators, scheme and trailing
        // slash.
        EXPECT_STREQ(config.servers(), c.servers.c_str());
        EXPECT_STREQ(config.routeCookie(), c.routeCookie.c_str());
        // Unlike the times, retries has no lower bound here: -3 stays -3, and "many" gives 0.
        EXPECT_EQ(config.retries(), c.retries);
        EXPECT_EQ(config.pollTimeout(), ms(c.pollMs));
        EXPECT_EQ(config.connectTimeout(), ms(c.connectMs));
        EXPECT_EQ(config.connectInterval(), ms(c.intervalMs));
        EXPECT_EQ(config.keepAliveTimeout(), ms(c.keepAliveMs));
        EXPECT_EQ(config.alwaysPersistent(), c.alwaysPersistent);
        // One given sticky key drops the defaults of its own kind and leaves the other kind alone:
        // with SID and OTHER as cookies, the parameter list is still jsessionid.
        EXPECT_EQ(texts(config.stickyParameters()), c.stickyParams);
        EXPECT_EQ(texts(config.stickyCookies()), c.stickyCookies);
    }
}

TEST(ProxyConfig, AddParametersCopiesEveryOccurrence) {
    // "names" begins with "name" but must not be picked up, so parameter names are compared in
    // full.
    Block b({{"name", "one"}, {"other", "x"}, {"name", "two"}, {"names", "no"}});
    CList<char> list;
    ProxyConfig::addParameters(b.pb, "name", list);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"one", "two"}));
    // Private copies: the block can go away.
    INTpblock_findval("name", b.pb)[0] = 'X';
    EXPECT_EQ(texts(list), (std::vector<std::string>{"one", "two"}));
    // This list does not own its elements, so the copies made by addParameters are released here,
    // with free. Only the text goes, not the node, so reading n->next afterwards is valid.
    for (CListNode<char>* n = list.head(); n; n = n->next) free(n->element);
}

TEST(ProxyConfig, MatchesAndIsSticky) {
    struct Row {
        const char* text;
        const char* name;
        bool matches;
    };
    // A text matches when it starts with the name and the name is followed by the end or by '='.
    // In "jsessionidx=abc" the character after the ten of the name is 'x', so it fails; case
    // matters too.
    const Row rows[] = {
        {"jsessionid", "jsessionid", true},
        {"jsessionid=abc", "jsessionid", true},
        {"jsessionid=", "jsessionid", true},
        {"jsessionidx=abc", "jsessionid", false},
        {"jsessionid;x", "jsessionid", false},
        {"JSESSIONID=abc", "jsessionid", false},
        {"jsession", "jsessionid", false},
        {"", "jsessionid", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " / " + r.name);
        EXPECT_EQ(ProxyConfig::matches(r.text, r.name), r.matches);
    }

    Block b({});
    ProxyConfig config(b.pb);
    EXPECT_TRUE(ProxyConfig::isSticky(config.stickyCookies(), "JSESSIONID=1; Path=/"));
    // JSESSIONID fails here because an 'S' follows it; the second default name matches, so the
    // search must go on past the first entry.
    EXPECT_TRUE(ProxyConfig::isSticky(config.stickyCookies(), "JSESSIONIDSSO=2"));
    EXPECT_FALSE(ProxyConfig::isSticky(config.stickyCookies(), "JSESSIONIDX=3"));
    EXPECT_FALSE(ProxyConfig::isSticky(config.stickyCookies(), "jsessionid=4"));
}

TEST(ProxyConfig, Strmatch) {
    const char* a = "abc";
    // An array of its own has another address than the literal, so this pair is equal by content
    // only.
    char b[] = "abc";
    EXPECT_TRUE(ProxyConfig::strmatch(a, a));
    EXPECT_TRUE(ProxyConfig::strmatch(a, b));
    // Two nulls count as equal, while null against a text is a mismatch and must not be
    // dereferenced.
    EXPECT_TRUE(ProxyConfig::strmatch(nullptr, nullptr));
    EXPECT_FALSE(ProxyConfig::strmatch(a, nullptr));
    EXPECT_FALSE(ProxyConfig::strmatch(nullptr, a));
    EXPECT_FALSE(ProxyConfig::strmatch(a, "abd"));
}

TEST(ProxyConfig, InitMakesAnIndependentDeepCopy) {
    // Declared outside the inner scope so that it outlives the configuration it is copied from.
    ProxyConfig copy;
    {
        // The values all differ from the defaults, so a field that init left out would show up
        // below.
        Block b({{"servers", "a:1 b:2"}, {"route-cookie", "R"}, {"retries", "7"}, {"sticky-param", "p1"},
                 {"sticky-param", "p2"}, {"sticky-cookie", "C"}, {"poll-timeout", "2000"},
                 {"connect-timeout", "300"}, {"connect-interval", "40"}, {"keep-alive-timeout", "5"},
                 {"always-persistent", "on"}});
        ProxyConfig source(b.pb);
        copy.init(source);
        // These compare addresses, not texts: a shared pointer would dangle once source is
        // destroyed.
        EXPECT_NE(copy.servers(), source.servers());
        EXPECT_NE(copy.routeCookie(), source.routeCookie());
        EXPECT_NE(copy.stickyParameters().head()->element, source.stickyParameters().head()->element);
    }  // source and its texts are gone
    EXPECT_STREQ(copy.servers(), "a:1 b:2");
    EXPECT_STREQ(copy.routeCookie(), "R");
    EXPECT_EQ(copy.retries(), 7);
    EXPECT_EQ(copy.pollTimeout(), ms(2000));
    EXPECT_EQ(copy.connectTimeout(), ms(300));
    EXPECT_EQ(copy.connectInterval(), ms(40));
    EXPECT_EQ(copy.keepAliveTimeout(), ms(5));
    EXPECT_EQ(copy.alwaysPersistent(), 1);
    EXPECT_EQ(texts(copy.stickyParameters()), (std::vector<std::string>{"p1", "p2"}));
    EXPECT_EQ(texts(copy.stickyCookies()), (std::vector<std::string>{"C"}));

    // A second init replaces, never appends.
    Block b2({});
    ProxyConfig defaults(b2.pb);
    // The copy already holds C as its sticky cookie. Appending would give C, JSESSIONID,
    // JSESSIONIDSSO; replacing gives the two defaults alone.
    copy.init(defaults);
    EXPECT_STREQ(copy.servers(), "");
    EXPECT_EQ(texts(copy.stickyCookies()), kDefaultCookies);
}

TEST(CList, IteratesInInsertionOrderAndRestarts) {
    int a = 1, b = 2, c = 3;
    CList<int> list;
    list.Append(&a);
    list.Append(&b);
    list.Append(&c);
    EXPECT_EQ(list.count(), 3);
    CListConstIterator<int> it(&list);
    EXPECT_EQ(it(), &a);
    EXPECT_EQ(it(), &b);
    EXPECT_EQ(it(), &c);
    // Null marks the end and also resets the iterator, so a loop that stops at null can use the
    // same iterator again.
    EXPECT_EQ(it(), nullptr);
    EXPECT_EQ(it(), &a);  // starts over after the end
    EXPECT_EQ(list.Lookup(&b)->element, &b);
    // Positions count from 0, so the second element has index 1.
    EXPECT_EQ(list.Lookup(&b)->index, 1);
    int other = 2;
    EXPECT_EQ(list.Lookup(&other), nullptr);  // the very pointer, not an equal value
}

TEST(CList, OwningListDeletesElements) {
    // Reports its destruction through a counter outside the object, which therefore has to outlive
    // it.
    struct Counted {
        explicit Counted(int* d) : deaths(d) {}
        ~Counted() { ++*deaths; }
        int* deaths;
    };
    int deaths = 0;
    {
        // The constructor argument 1 makes the list the owner: its destructor deletes the
        // elements, so they must come from new.
        CList<Counted> owning(1);
        owning.Append(new Counted(&deaths));
        owning.Append(new Counted(&deaths));
    }
    EXPECT_EQ(deaths, 2);
    // Lives on the stack, so a list that deleted it would be an error. Its own destructor runs
    // after the last check, which is why the count is still 2 there.
    Counted kept(&deaths);
    {
        CList<Counted> borrowing;
        borrowing.Append(&kept);
    }
    EXPECT_EQ(deaths, 2);
}

}  // namespace
