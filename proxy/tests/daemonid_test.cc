// Route ids: text form, decoding, base ids and the collision rule.
#include <gtest/gtest.h>

#include <prnetdb.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "DaemonId.h"

namespace {

std::string text(DaemonId id) {
    char buf[8];
    int n = id.encode(buf, DaemonId::sizeEncoded);
    return std::string(buf, static_cast<size_t>(n));
}

PRNetAddr address(const char* host, PRUint16 port) {
    PRNetAddr a;
    std::memset(&a, 0, sizeof a);
    EXPECT_EQ(PR_StringToNetAddr(host, &a), PR_SUCCESS) << host;
    a.inet.port = PR_htons(port);  // same place for both families
    if (a.raw.family == PR_AF_INET6) a.ipv6.port = PR_htons(port);
    return a;
}

// The ids of already registered backends, in registration order.
class Registered final : public DaemonIdSet {
public:
    bool holds(DaemonId id) const override {
        for (DaemonId d : ids)
            if (d == id) return true;
        return false;
    }
    DaemonId add(DaemonId base) {
        DaemonId id = resolveIdCollision(base, *this);
        ids.push_back(id);
        return id;
    }
    std::vector<DaemonId> ids;
};

TEST(DaemonId, EncodeEdgeValues) {
    EXPECT_EQ(text(DaemonId(0u)), "AAAA");
    EXPECT_EQ(text(DaemonId(0xFFFFFF)), "----");
    EXPECT_EQ(text(DaemonId(1)), "BAAA");  // least significant six bits first
    EXPECT_EQ(text(DaemonId(62u << 18)), "AAA+");
    EXPECT_EQ(text(DaemonId(63u << 6)), "A-AA");

    char buf[6] = "xxxxx";
    EXPECT_EQ(DaemonId(0u).encode(buf, 4), 4);
    EXPECT_EQ(std::string(buf), "AAAAx");  // no NUL written
    EXPECT_EQ(DaemonId(1).encode(buf, 2), 2);
    EXPECT_EQ(std::string(buf), "BAAAx");
    EXPECT_EQ(DaemonId(1).encode(buf, 0), 0);
    EXPECT_EQ(DaemonId(1).encode(buf, -3), 0);
    EXPECT_EQ(DaemonId(1).encode(buf, 9), 4);
}

TEST(DaemonId, DecodeRefusesAnythingButFourAlphabetCharacters) {
    const char* invalid[] = {"", "A", "ABC", "AB=D", "ABC=", "\x80" "AAA", "AA\xff" "A", "AB D", "AB/D", "AB.D"};
    for (const char* t : invalid) {
        SCOPED_TRACE(t);
        EXPECT_EQ(DaemonId(t), DaemonId::Invalid);
    }
    EXPECT_EQ(DaemonId(static_cast<const char*>(nullptr)), DaemonId::Invalid);
    EXPECT_EQ(DaemonId("BAAA").value(), 1u);
    EXPECT_EQ(DaemonId("----").value(), 0xFFFFFFu);
    EXPECT_EQ(DaemonId("BAAAxyz=;"), DaemonId("BAAA"));  // only four are looked at
    EXPECT_EQ(DaemonId::Invalid.value(), 0xFFFFFFFFu);
    EXPECT_EQ(DaemonId(), DaemonId::Invalid);
}

TEST(DaemonId, TablesAreExactInverses) {
    int inAlphabet = 0;
    for (int b = 0; b < 256; ++b) {
        unsigned char v = DaemonId::fromBase64[b];
        if (v < 64) {
            ++inAlphabet;
            EXPECT_EQ(static_cast<unsigned char>(DaemonId::toBase64[v]), b);
        } else {
            EXPECT_EQ(v, 64) << b;
        }
    }
    EXPECT_EQ(inAlphabet, 64);
    EXPECT_EQ(DaemonId::fromBase64[0], 64);
}

TEST(DaemonId, RoundTrips) {
    // Every character in every position, and a stride over all 24-bit values.
    for (int pos = 0; pos < 4; ++pos) {
        for (int k = 0; k < 64; ++k) {
            char t[5] = "AAAA";
            t[pos] = DaemonId::toBase64[k];
            EXPECT_EQ(text(DaemonId(t)), t);
        }
    }
    for (PRUint32 v = 0; v <= 0xFFFFFF; v += 9973) EXPECT_EQ(DaemonId(text(DaemonId(v)).c_str()).value(), v);
}

TEST(DaemonId, GoldenIds) {
    // Front ends and upgrades must agree on these: they are frozen (the values
    // follow from the mixing words, the constant and the prime on this
    // little-endian platform, where the address words are read as stored).
    EXPECT_EQ(text(computeBaseId(address("127.0.0.1", 8080), 0)), "f-sv");
    EXPECT_EQ(text(computeBaseId(address("127.0.0.1", 8080), 1)), "jxnY");
    EXPECT_EQ(text(computeBaseId(address("10.1.2.3", 80), 0)), "XeU2");
    EXPECT_EQ(text(computeBaseId(address("::1", 8080), 0)), "smZ1");
}

TEST(DaemonId, BaseIdsAre24BitsAndDependOnAddressPortAndScheme) {
    PRNetAddr a = address("127.0.0.1", 8080);
    DaemonId http = computeBaseId(a, 0);
    DaemonId https = computeBaseId(a, 1);
    EXPECT_NE(http, https);
    EXPECT_EQ(http, computeBaseId(a, 0));  // deterministic
    EXPECT_NE(http, computeBaseId(address("127.0.0.1", 8081), 0));
    EXPECT_NE(http, computeBaseId(address("127.0.0.2", 8080), 0));
    EXPECT_LE(http.value(), 0xFFFFFFu);
    EXPECT_LE(https.value(), 0xFFFFFFu);

    DaemonId v6 = computeBaseId(address("::1", 8080), 0);
    EXPECT_LE(v6.value(), 0xFFFFFFu);
    EXPECT_NE(v6, computeBaseId(address("::1", 8080), 1));
    EXPECT_NE(v6, computeBaseId(address("fe80::1", 8080), 0));
    EXPECT_NE(v6, computeBaseId(address("::1", 8081), 0));

    // Any other family starts from the same word: only the scheme tells apart.
    PRNetAddr local1, local2;
    std::memset(&local1, 0, sizeof local1);
    std::memset(&local2, 0, sizeof local2);
    local1.local.family = local2.local.family = PR_AF_LOCAL;
    std::strcpy(local1.local.path, "/tmp/a");
    std::strcpy(local2.local.path, "/tmp/b");
    EXPECT_EQ(computeBaseId(local1, 0), computeBaseId(local2, 0));
    EXPECT_NE(computeBaseId(local1, 0), computeBaseId(local1, 1));
}

TEST(DaemonId, CollisionsGetDerivedIds) {
    // Brute force over the ports of one address for two backends whose base ids collide.
    std::unordered_map<PRUint32, PRUint16> seen;
    PRUint16 first = 0, second = 0;
    for (PRUint32 port = 1; port <= 65535 && !second; ++port) {
        PRUint32 base = computeBaseId(address("127.0.0.1", static_cast<PRUint16>(port)), 0).value();
        auto found = seen.find(base);
        if (found != seen.end()) {
            first = found->second;
            second = static_cast<PRUint16>(port);
        } else {
            seen.emplace(base, static_cast<PRUint16>(port));
        }
    }
    ASSERT_NE(second, 0) << "no colliding ports found";
    const DaemonId base = computeBaseId(address("127.0.0.1", first), 0);
    ASSERT_EQ(base, computeBaseId(address("127.0.0.1", second), 0));

    Registered registry;
    registry.add(computeBaseId(address("127.0.0.1", 9), 0));  // an unrelated backend first
    DaemonId a = registry.add(base);
    DaemonId b = registry.add(computeBaseId(address("127.0.0.1", second), 0));
    // A third backend with the same base (the same address listed with another
    // keep-alive time-out is another backend).
    DaemonId c = registry.add(base);
    EXPECT_EQ(a, base);
    EXPECT_EQ(b.value(), base.value() ^ 0xFFFFFFu);
    EXPECT_EQ(c.value(), base.value() ^ 0xFFFFFEu);
    for (DaemonId id : {a, b, c}) {
        EXPECT_LE(id.value(), 0xFFFFFFu);
        EXPECT_EQ(DaemonId(text(id).c_str()), id);
    }
}

TEST(DaemonId, CollisionRuleSkipsTakenCandidates) {
    Registered registry;
    const DaemonId base(0x123456);
    registry.ids = {DaemonId(0x123456), DaemonId(0x123456 ^ 0xFFFFFF), DaemonId(0x123456 ^ 0xFFFFFD)};
    EXPECT_EQ(resolveIdCollision(base, registry).value(), 0x123456u ^ 0xFFFFFEu);
    registry.ids.push_back(DaemonId(0x123456 ^ 0xFFFFFE));
    EXPECT_EQ(resolveIdCollision(base, registry).value(), 0x123456u ^ 0xFFFFFCu);
}

}  // namespace
