// Random and oversized queries to both programs: every run ends normally
// (status below 128) and, in the sanitizer build, without a sanitizer report.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fixture.h"

namespace {

using admtest::AdminRoot;
using admtest::CgiRequest;
using admtest::CgiResponse;

// A query of a random page kind with random %-encoded bytes (NUL included)
// and random raw separators.
std::string randomQuery(std::mt19937& rng) {
    static const char* const kinds[] = {"", "msgs", "msgs+", "msgs%2b", "index", "index+", "tabs", "options",
                                        "options+", "options%2bjava%2b", "c", "C", "vsid="};
    static const char raw[] = "+&=?%/'\"<>\\";
    static const char hex[] = "0123456789ABCDEF";
    // Only % is applied to the rng output, with no distribution object, so a given generator state
    // yields the same query with any standard library.
    std::string q = kinds[rng() % (sizeof kinds / sizeof kinds[0])];
    const size_t n = rng() % 200;
    for (size_t i = 0; i < n; ++i) {
        switch (rng() % 4) {
        // The -1 leaves out the terminating NUL of raw, so a NUL byte comes only in the form %00.
        case 0: q += raw[rng() % (sizeof raw - 1)]; break;
        case 1: q += static_cast<char>('a' + rng() % 26); break;
        // Two of the four draws land here: b = 0x2B gives 2 and 11 as indexes and appends "%2B".
        default: {
            const unsigned b = rng() % 256;
            q += '%';
            q += hex[b >> 4];
            q += hex[b & 15];
        }
        }
    }
    return q;
}

bool sanitizerReport(const std::string& err) {
    // UndefinedBehaviorSanitizer lines may say just "runtime error", hence the second text.
    return err.find("Sanitizer") != std::string::npos || err.find("runtime error") != std::string::npos;
}

TEST(DeckFuzz, RandomAndLongQueries) {
    AdminRoot root;
    root.addInstance("https-inst1");
    root.writeServerXml("https-inst1", {{"c1", {"vs1", "vs2"}}, {"c2", {"vs3"}}});
    std::mt19937 rng(20261219);
    std::vector<std::string> queries;
    for (int i = 0; i < 500; ++i) queries.push_back(randomQuery(rng));
    // The loop adds 19 bytes at a time to the 17 here and stops at 65548. This query gets index
    // 500, and 500 % 7 is 3, so it runs without path info.
    std::string longQuery = "options%2bjava%2b";
    while (longQuery.size() < 64 * 1024) longQuery += "%27%3C%00x&vsid=%22";
    queries.push_back(longQuery);
    for (const char* prog : {"hostdeck", "groupdeck"}) {
        for (size_t i = 0; i < queries.size(); ++i) {
            CgiRequest r;
            r.query = queries[i];
            r.env = root.env("https-inst1", "c1");
            // The cut at 40 bytes may split a %-escape; a shorter query is taken whole.
            if (i % 7 == 0) r.pathInfo = "/" + queries[i].substr(0, 40);
            CgiResponse res = root.run(prog, r);
            // A negative status ends the whole test here, while the checks below go on to the next
            // query.
            ASSERT_GE(res.status, 0) << prog << " " << queries[i];
            EXPECT_LT(res.status, 128) << prog << " " << queries[i] << "\n" << res.err;
            EXPECT_FALSE(sanitizerReport(res.err)) << prog << " " << queries[i] << "\n" << res.err;
            EXPECT_EQ(res.header, "Content-type: text/html\n") << prog << " " << queries[i];
        }
    }
}

}  // namespace
