// confattr run as a process against real XML files, with xmlstarlet as the oracle.
#include <gtest/gtest.h>
#include <glob.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kxtest.h"

namespace {

// These tests start the confattr binary as a child process on a server.xml written to a temporary
// directory, and judge it by exit status, stdout and stderr. For well-formed documents the
// expected output comes from fixed strings, from xmlstarlet running the equivalent query on the
// same file, or from both. Other tests cover queries without a match, input that must be refused,
// the argument checks in main and the libraries the binary is linked with. runConfattr() and
// runOracle() carry most of the calls, and the last large test takes its queries from the XML
// files installed on the machine.
const char* const kXmlstarlet = "/usr/bin/xmlstarlet";

// CONFATTR overrides the path of the binary. The same string is used to build expected messages,
// because confattr starts them with its argv[0].
std::string confattr() {
    const char* p = std::getenv("CONFATTR");
    return p ? p : kxtest::buildDir() + "/bin/confattr";
}

kxtest::RunResult runConfattr(const std::vector<std::string>& args) {
    std::vector<std::string> argv{confattr()};
    argv.insert(argv.end(), args.begin(), args.end());
    return kxtest::run(argv);
}

// The value loop confattr promises: every parent P anywhere, then its C children, attribute A.
kxtest::RunResult runOracle(const std::string& file, const std::string& parent,
                            const std::string& child, const std::string& attr) {
    // The nested -m options repeat confattr's two loops: P, C and v become "-m //P -m C -v @v". -T
    // selects text output, so characters such as & and < come out raw, as confattr writes them.
    return kxtest::run({kXmlstarlet, "sel", "-T", "-t", "-m", "//" + parent, "-m", child, "-v",
                        "@" + attr, file});
}

// Counts newline characters, so exactly 1 means one terminated line, and a message without a final
// newline counts as 0.
size_t lineCount(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// GoogleTest builds a new fixture object for each test, so each test gets its own directory,
// removed with the object. writeServerXml() truncates, so a loop can replace the document between
// runs.
class ConfattrTest : public ::testing::Test {
protected:
    kxtest::TempDir dir{"confattr"};
    std::string serverXml() const { return dir / "server.xml"; }
    void writeServerXml(const std::string& text) { kxtest::writeFile(serverXml(), text); }
};

struct OracleCase {
    const char* name;
    const char* xml;
    const char* parent;  // empty: the element argument carries no parent, "server" is meant
    const char* child;
    const char* attr;
    const char* expected;  // what both programs print
};

// The first case fixes the order. Parents are visited in document order and each one's direct
// children are finished before the next parent: the outer P gives "ab", the inner one "ce" and the
// last "d", hence "abced", although b stands after e in the file. In the second, the VSCLASS
// inside <other> is no direct child of server and is left out. In the entity case &#65; and &#x42;
// are A and B. In the last, the single byte E9 must come out as the two bytes C3 A9.
const OracleCase kOracleCases[] = {
    {"nested parents in loop order",
     "<r><P><C v=\"a\"/><P><C v=\"c\"/><C v=\"e\"/></P><C v=\"b\"/></P><P><C v=\"d\"/></P></r>",
     "P", "C", "v", "abced"},
    {"default parent server",
     "<server><VSCLASS id=\"x\"><VS id=\"in\"/></VSCLASS><VSCLASS id=\"y\"/><other>"
     "<VSCLASS id=\"deep\"/></other></server>",
     "", "VSCLASS", "id", "xy"},
    {"children without the attribute and other names",
     "<server><VSCLASS><VS id=\"a\"/><VS/><VS other=\"z\"/><vs id=\"lower\"/><VSX id=\"q\"/>"
     "<VS id=\"b\"/></VSCLASS></server>",
     "VSCLASS", "VS", "id", "ab"},
    {"mixed text, comment and CDATA children",
     "<server><VSCLASS>text<!-- note --><VS id=\"a\"/><![CDATA[<VS id=\"no\"/>]]>more"
     "<?pi data?><VS id=\"b\">inner</VS></VSCLASS></server>",
     "VSCLASS", "VS", "id", "ab"},
    {"entity and character references",
     "<server><VSCLASS><VS id=\"a&amp;b&lt;&#65;&#x42;&quot;\"/></VSCLASS></server>",
     "VSCLASS", "VS", "id", "a&b<AB\""},
    {"non-ASCII values as UTF-8",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><server><VSCLASS>"
     "<VS id=\"\xc3\xa9t\xc3\xa9\"/><VS id=\"\xe4\xb8\xad\"/></VSCLASS></server>",
     "VSCLASS", "VS", "id", "\xc3\xa9t\xc3\xa9\xe4\xb8\xad"},
    {"ISO-8859-1 document printed as UTF-8",
     "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><server><VSCLASS>"
     "<VS id=\"caf\xe9\"/></VSCLASS></server>",
     "VSCLASS", "VS", "id", "caf\xc3\xa9"},
};

TEST_F(ConfattrTest, MatchesXmlstarletOnFixtures) {
    for (const OracleCase& c : kOracleCases) {
        SCOPED_TRACE(c.name);
        writeServerXml(c.xml);
        std::string parent = *c.parent ? c.parent : "server";
        // Without a parent the argument has no slash, which takes confattr's default branch; the
        // oracle has no such default and is given "server" by name.
        std::string elementArg = *c.parent ? parent + "/" + c.child : c.child;
        kxtest::RunResult ours = runConfattr({dir.path(), elementArg, c.attr});
        kxtest::RunResult oracle = runOracle(serverXml(), parent, c.child, c.attr);
        EXPECT_EQ(0, ours.status);
        EXPECT_EQ("", ours.err);
        EXPECT_EQ(0, oracle.status) << oracle.err;
        EXPECT_EQ(oracle.out, ours.out);
        // The fixed string also catches a case where both programs agree on a wrong answer, or
        // where both print nothing.
        EXPECT_EQ(c.expected, ours.out);
    }
}

TEST_F(ConfattrTest, QueriesThatMatchNothing) {
    // VSCLASS holds a text, a comment and a CDATA child, whose DOM node names are "#text",
    // "#comment" and "#cdata-section". The cases ask for those names, so they show that confattr
    // passes over nodes that are not elements even when the name is equal.
    writeServerXml("<server><VSCLASS id=\"c\">text<!-- c --><![CDATA[x]]><VS id=\"a\"/>"
                   "</VSCLASS></server>");
    struct {
        const char* element;
        const char* attr;
    } cases[] = {
        {"x/", "id"},                // empty child name
        {"VSCLASS/#text", "id"},     // text children carry no attributes
        {"VSCLASS/#comment", "id"},
        {"VSCLASS/#cdata-section", "id"},
        {"VSCLASS/VS", "missing"},
        {"nothere/VS", "id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        kxtest::RunResult r = runConfattr({dir.path(), c.element, c.attr});
        // Finding nothing is a successful query, so a script has to look at the output to notice
        // it.
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ("", r.err);
    }
}

TEST_F(ConfattrTest, SplitsAtTheFirstSlashAndIgnoresExtraArguments) {
    writeServerXml("<server><VSCLASS><VS id=\"a\"/></VSCLASS></server>");
    // "VSCLASS/VS/x" names the child "VS/x", which no element is called.
    kxtest::RunResult r = runConfattr({dir.path(), "VSCLASS/VS/x", "id"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    // main() requires at least three arguments and reads no further ones.
    r = runConfattr({dir.path(), "VSCLASS/VS", "id", "extra", "more"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("a", r.out);
}

TEST_F(ConfattrTest, ValidityErrorsStillPrintValues) {
    // The document is well formed but breaks its own DTD: VSCLASS lacks the required id,
    // <undeclared/> is not declared, and bogus is an unknown attribute. The parser reports these
    // through error(), which confattr ignores; only fatalError() makes a query fail.
    writeServerXml(
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE server [\n"
        "<!ELEMENT server (VSCLASS)*>\n"
        "<!ELEMENT VSCLASS (VS)*>\n"
        "<!ATTLIST VSCLASS id CDATA #REQUIRED>\n"
        "<!ELEMENT VS EMPTY>\n"
        "<!ATTLIST VS id CDATA #REQUIRED kind CDATA \"plain\">\n"
        "]>\n"
        "<server><VSCLASS><VS id=\"a\"/><undeclared/><VS id=\"b\" bogus=\"1\"/></VSCLASS></server>\n");
    kxtest::RunResult r = runConfattr({dir.path(), "VSCLASS/VS", "id"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("ab", r.out);
    EXPECT_EQ("", r.err);
    // Attribute defaults from the internal DTD are values too.
    r = runConfattr({dir.path(), "VSCLASS/VS", "kind"});
    // Neither VS sets kind, so each one contributes the default "plain".
    EXPECT_EQ("plainplain", r.out);
    EXPECT_EQ(runOracle(serverXml(), "VSCLASS", "VS", "kind").out, r.out);
}

TEST_F(ConfattrTest, BrokenInputFailsWithOneLineAndNoValues) {
    struct {
        const char* name;
        const char* xml;  // nullptr: no file at all
    } cases[] = {
        {"missing file", nullptr},
        {"empty file", ""},
        {"truncated file", "<server><VSCLASS><VS id=\"a\"/><VS id=\"b\"/>"},
        {"junk after the root", "<server><VSCLASS><VS id=\"a\"/></VSCLASS></server>junk"},
        {"missing external DTD",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE server SYSTEM \"missing.dtd\">\n"
         "<server><VSCLASS><VS id=\"a\"/></VSCLASS></server>\n"},
        {"unescaped ampersand", "<server><VSCLASS><VS id=\"a & b\"/></VSCLASS></server>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory for each case keeps the "missing file" case from finding a server.xml left
        // by another.
        kxtest::TempDir d("confattr-bad");
        if (c.xml) kxtest::writeFile(d / "server.xml", c.xml);
        kxtest::RunResult r = runConfattr({d.path(), "VSCLASS/VS", "id"});
        EXPECT_EQ(1, r.status);
        // The truncated file has two complete VS elements before the break. Nothing is printed for
        // them, because confattr parses the whole document before it writes the first value.
        EXPECT_EQ("", r.out);
        EXPECT_EQ(1u, lineCount(r.err)) << r.err;
        // Position 0 means the message begins with the program and the file path.
        EXPECT_EQ(0u, r.err.find(confattr() + ": " + d.path() + "/server.xml: ")) << r.err;
        // The bare prefix with its newline is the shortest possible line, so a longer one proves
        // that a reason follows.
        EXPECT_GT(r.err.size(), (confattr() + ": " + d.path() + "/server.xml: \n").size()) << r.err;
    }
}

// Nested internal entities (10^9 expansions) stop at the parser's expansion limit with
// the one-line failure; the kit's own server.xml, which uses no entities, reads as before.
TEST_F(ConfattrTest, EntityExpansionIsBounded) {
    writeServerXml(kxtest::readFile(kxtest::sourceDir() + "/tests/support/fixtures/entity-bomb-server.xml"));
    kxtest::RunResult r = kxtest::run({confattr(), dir.path(), "server/VSCLASS", "id"}, "", {},
                                      std::chrono::seconds(60));
    EXPECT_EQ(1, r.status) << "-1: still expanding after a minute";
    // The cut keeps a failure report readable if expanded text does get printed.
    EXPECT_EQ("", r.out.substr(0, 100));
    EXPECT_EQ(1u, lineCount(r.err)) << r.err.substr(0, 200);
    // The path in the message shows that the failure was reported by query() for this file, not by
    // the argument checks.
    EXPECT_EQ(0u, r.err.find(confattr() + ": " + serverXml() + ": ")) << r.err.substr(0, 200);

    writeServerXml(kxtest::readFile(kxtest::sourceDir() + "/platform/kit/installer/templates/server.xml.template"));
    // Each pair is an element path and an attribute.
    for (const auto& q : std::vector<std::vector<std::string>>{
             {"server/VSCLASS", "id"}, {"VSCLASS/VS", "id"}, {"VS/PROPERTY", "value"}, {"JAVA/ORBLISTENER", "port"}}) {
        SCOPED_TRACE(q[0]);
        // Cuts at the first slash, as confattr does, so both programs get the same parent and
        // child.
        std::string::size_type slash = q[0].find('/');
        kxtest::RunResult ours = runConfattr({dir.path(), q[0], q[1]});
        kxtest::RunResult oracle = runOracle(serverXml(), q[0].substr(0, slash), q[0].substr(slash + 1), q[1]);
        EXPECT_EQ(0, ours.status);
        EXPECT_EQ("", ours.err);
        // Two empty outputs would compare equal, so this makes sure that each query finds
        // something.
        EXPECT_FALSE(ours.out.empty());
        EXPECT_EQ(oracle.out, ours.out);
    }
}

TEST_F(ConfattrTest, UsageAndOverlongDirectory) {
    // The blank before the newline is part of what confattr prints.
    const std::string usage = "Usage " + confattr() + " <config-directory> <element/subelement> <attr> \n";
    // Zero, one and two arguments are all too few; the directory is never opened, so it needs no
    // server.xml.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {dir.path()}, {dir.path(), "VSCLASS/VS"}}) {
        kxtest::RunResult r = runConfattr(args);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ(usage, r.err);
    }
    // "/server.xml" and the terminator no longer fit 1,024 bytes.
    std::string longDir(1013, 'd');
    // With its leading slash the directory has 1,014 characters, and "/server.xml" adds 11. That
    // makes 1,025, where 1,023 fit beside the terminator. The length is checked before any file is
    // opened, so the directory need not exist.
    kxtest::RunResult r = runConfattr({"/" + longDir, "VSCLASS/VS", "id"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(confattr() + ": configuration directory name too long\n", r.err);
}

// Every (parent, child, attribute) triple the file holds, from xmlstarlet.
std::set<std::vector<std::string>> attributeTriples(const std::string& file) {
    kxtest::RunResult r = kxtest::run({kXmlstarlet, "sel", "-T", "-t", "-m", "//*/*/@*", "-v",
                                       "concat(name(../..),' ',name(..),' ',name())", "-n", file});
    // The set folds the many repeats of a record-like file into one query each.
    std::set<std::vector<std::string>> triples;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> t(3);
        // A line with fewer than three words, such as a blank one, is skipped.
        if (words >> t[0] >> t[1] >> t[2]) triples.insert(t);
    }
    return triples;
}

TEST_F(ConfattrTest, MatchesXmlstarletOnIsoCodes) {
    glob_t g{};
    ASSERT_EQ(0, ::glob("/usr/share/xml/iso-codes/*.xml", 0, nullptr, &g));
    // realpath() resolves symbolic links, so a file reachable under several names is tested once.
    std::set<std::string> files;
    for (size_t i = 0; i < g.gl_pathc; ++i) {
        char real[PATH_MAX];
        if (::realpath(g.gl_pathv[i], real)) files.insert(real);
    }
    ::globfree(&g);

    int wellFormed = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        kxtest::TempDir d("confattr-iso");
        // confattr opens a fixed file name inside a directory, so each file is copied under that
        // name.
        kxtest::writeFile(d / "server.xml", kxtest::readFile(file));
        // -w checks well-formedness only, which matches confattr: a validity error alone does not
        // make it refuse a document.
        bool valid = kxtest::run({kXmlstarlet, "val", "-q", "-w", file}).status == 0;
        if (!valid) {
            // Not well formed (for example an empty file): confattr refuses it.
            kxtest::RunResult r = runConfattr({d.path(), "a/b", "c"});
            EXPECT_EQ(1, r.status);
            EXPECT_EQ("", r.out);
            EXPECT_EQ(1u, lineCount(r.err)) << r.err;
            continue;
        }
        ++wellFormed;
        std::set<std::vector<std::string>> triples = attributeTriples(file);
        // Keeps the loop below from passing without having compared anything.
        EXPECT_GE(triples.size(), 2u);
        for (const auto& t : triples) {
            SCOPED_TRACE(t[0] + "/" + t[1] + " @" + t[2]);
            kxtest::RunResult ours = runConfattr({d.path(), t[0] + "/" + t[1], t[2]});
            kxtest::RunResult oracle = runOracle(d / "server.xml", t[0], t[1], t[2]);
            EXPECT_EQ(0, ours.status);
            EXPECT_EQ("", ours.err);
            // The triple was read from this very file, so at least one element carries the
            // attribute.
            EXPECT_FALSE(ours.out.empty());
            // Comparing inside EXPECT_TRUE keeps both outputs, which can be very long, out of the
            // failure message.
            EXPECT_TRUE(ours.out == oracle.out) << "outputs differ";
        }
    }
    // Fails when too few usable files were found for the comparison to mean much.
    EXPECT_GE(wellFormed, 3);
}

TEST(ConfattrLink, NeedsXercesOnly) {
    // readelf -d lists the dynamic section with the libraries the binary itself asks for; what
    // those libraries need in turn does not appear.
    kxtest::RunResult r = kxtest::run({"/usr/bin/readelf", "-d", confattr()});
    ASSERT_EQ(0, r.status);
    // Finding the expected library also shows that the listing has content, which gives the two
    // absence checks below their meaning.
    EXPECT_NE(std::string::npos, r.out.find("libxerces-c")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("libportkit")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("libwebcore")) << r.out;
}

}  // namespace
