// The token replacer (rules, limits, pieces, errors, a differential test against an
// independent model), the three template writers with their token lists and the kit's real
// templates, and make_homepage.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "provision_test_util.h"
#include "token_replacer.h"

namespace {

using kxtest::fileExists;
using kxtest::readFile;
using kxtest::writeFile;

class Replacer : public ::testing::Test {
protected:
    // Writes text to t, runs one replacement into o and returns what o then holds. Tokens are
    // added in the order given, which matters because the first registration of a repeated name
    // wins.
    std::string run(const std::string& text, const std::vector<std::pair<const char*, const char*>>& tokens) {
        const std::string in = dir / "t", out = dir / "o";
        writeFile(in, text);
        TokenReplacer r(in.c_str(), out.c_str());
        for (const auto& t : tokens) r.add(t.first, t.second);
        r.replace();
        return readFile(dir / "o");
    }
    // The replacer reports errors by throwing a plain const char*, so the handler catches that
    // type and copies the text into a string. The marker returned otherwise equals no expected
    // text, so a missing throw shows up as a mismatch.
    std::string thrown(const std::function<void()>& fn) {
        try {
            fn();
        } catch (const char* text) {
            return text;
        }
        return "<nothing thrown>";
    }
    ptest::ServerRoot root;
    // This member is built from root.path(), so root must be declared before it: members are
    // constructed in the order of their declaration.
    ptest::HttpconfScope messages{root.path()};
    kxtest::TempDir dir{"repl"};
};

// The same delimiter opens and closes a name, and after a replacement the scan goes on behind the
// closing one. "%%%A%%%B%%%" therefore gives "1", then "B", then an opening delimiter without a
// partner, which stays.
TEST_F(Replacer, TokenRules) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"x%%%A%%%y%%%B%%%z\n", "x1y2z\n"},
        {"x%%%C%%%y\n", "x%%%C%%%y\n"},          // not registered
        {"%%%N%%%\n", "%%%N%%%\n"},              // registered with a null value
        {"%%%%%%x\n", "%%%%%%x\n"},              // empty name
        {"ab%%%\n", "ab%%%\n"},                  // ends right after an opening delimiter
        {"ab%%%A", "ab%%%A"},                    // no closing delimiter
        {"%%%A%%%B%%%\n", "1B%%%\n"},            // a closing delimiter is not reused
        {"%%%A%%%%%%B%%%", "12"},
        {"%%%D%%%\n", "first\n"},                // the first registration wins
        {"%%%V%%%\n", "%%%A%%%\n"},              // a value is not scanned again
        {"%%%a%%%\n", "%%%a%%%\n"},              // names are case-sensitive
        {"", ""},
        {"no tokens at all\n\n", "no tokens at all\n\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, run(c.in, {{"A", "1"}, {"B", "2"}, {"N", nullptr}, {"D", "first"},
                                    {"D", "second"}, {"V", "%%%A%%%"}}))
            << c.in;
    }
}

TEST_F(Replacer, LimitsAndSettingErrors) {
    TokenReplacer r("t", "o");
    // T0 to T99 fill the replacer's 100 places and T100 is the one too many. All names are stored
    // before the first c_str() is taken, because a growing vector may move its strings and
    // invalidate such pointers.
    std::vector<std::string> names;
    for (int i = 0; i < 101; ++i) names.push_back("T" + std::to_string(i));
    for (int i = 0; i < 100; ++i) r.add(names[i].c_str(), names[i].c_str());
    EXPECT_EQ("ERR_TOKEN_LIMIT_EXCEEDED|100", thrown([&] { r.add(names[100].c_str(), "x"); }));
    EXPECT_EQ("ERR_TOKEN_LIMIT_EXCEEDED|100", thrown([&] { r.add(nullptr, "x"); }));  // limit first
    EXPECT_STREQ("T99", r.getValue("T99"));
    EXPECT_EQ(nullptr, r.getValue("T100"));

    TokenReplacer q("t", "o");
    EXPECT_EQ("ERR_TOKEN_NAME_NULL", thrown([&] { q.add(nullptr, "x"); }));
    EXPECT_EQ("ERR_EMPTY_DELIMITER", thrown([&] { q.setTokenDelimiter(""); }));
    EXPECT_EQ("ERR_EMPTY_DELIMITER", thrown([&] { q.setTokenDelimiter(nullptr); }));
    EXPECT_STREQ("%%%", q.getTokenDelimiter());
    q.setTokenDelimiter("@");
    std::string out;
    q.add("X", "v");
    // With "@" as the delimiter, "@X@" becomes "v", while "@@" encloses an empty name, which is
    // not registered and stays, giving "avb@@c".
    q.replaceAllTokens("a@X@b@@c", out);
    EXPECT_EQ("avb@@c", out);
    TokenReplacer noTemplate(nullptr, "o"), noTarget("t", nullptr);
    EXPECT_EQ("ERR_TEMPLATE_FILE_NAME_NULL", thrown([&] { noTemplate.replace(); }));
    EXPECT_EQ("ERR_TARGET_FILE_NAME_NULL", thrown([&] { noTarget.replace(); }));
}

TEST_F(Replacer, LongLinesArePieces) {
    // A 10000-character line is two pieces (8191 + 1809): a token across the cut stays.
    std::string line(8188, 'x');
    // The 8188 x characters and the first "%%%" make exactly 8191, so the cut falls between the
    // opening delimiter and the name, and neither piece holds a whole token. The short line added
    // below shows that replacement works again on the next line.
    line += "%%%A%%%";
    line += std::string(10000 - line.size(), 'y');
    std::string text = line + "\n%%%A%%%\n";
    EXPECT_EQ(line + "\n1\n", run(text, {{"A", "1"}}));
    // Values that make one piece's output far larger than 16384 bytes come out whole.
    std::string big(20000, 'v');
    std::string many;
    for (int i = 0; i < 10; ++i) many += "%%%B%%%,";
    // The input line has only 80 characters before its line feed, 10 times 8, but its output has
    // 10 times 20001, that is 200010.
    std::string expect;
    for (int i = 0; i < 10; ++i) expect += big + ",";
    EXPECT_EQ(expect + "\n", run(many + "\n", {{"B", big.c_str()}}));
}

TEST_F(Replacer, LargeFileWithoutTokensIsCopiedExactly) {
    const std::string xml = "/usr/share/mime/packages/freedesktop.org.xml";
    if (!fileExists(xml)) GTEST_SKIP() << xml << " is not installed";
    const std::string copy = dir / "copy";
    TokenReplacer r(xml.c_str(), copy.c_str());
    r.add("NOT_IN_IT", "value");
    r.replace();
    EXPECT_EQ(0, kxtest::run({"/usr/bin/cmp", xml, dir / "copy"}).status);
}

TEST_F(Replacer, DifferentialAgainstModel) {
    // The seed is fixed and the C++ standard defines the numbers mt19937 produces, so each run
    // checks the same 40 texts and a failing round can be repeated from its number.
    std::mt19937 rng(20261219);
    const char alphabet[] = {'%', 'A', 'B', 'x', '\n'};
    for (int round = 0; round < 40; ++round) {
        std::string text;
        // Rounds 0, 4, 8 and so on get 20000 to 24999 characters, the others 0 to 399. The
        // alphabet of five characters makes delimiters and the registered names turn up often.
        size_t len = round % 4 == 0 ? 20000 + rng() % 5000 : rng() % 400;
        for (size_t i = 0; i < len; ++i) {
            // Long rounds use few line feeds so that lines exceed 8191 characters.
            char c = alphabet[rng() % 5];
            if (c == '\n' && round % 4 == 0 && rng() % 50) c = 'x';
            text += c;
        }
        const std::string in = dir / "t", ours = dir / "ours";
        writeFile(in, text);
        {
            TokenReplacer r(in.c_str(), ours.c_str());
            // These registrations cover a name that begins another one (A and AB), a value that
            // looks like a token, an empty value and a repeated name. The model below must get the
            // same four in the same order, since the order decides which A counts.
            r.add("A", "<a>");
            r.add("AB", "%%%B%%%");
            r.add("B", "");
            r.add("A", "second");
            r.replace();
        }
        auto m = kxtest::run({"/usr/bin/python3", kxtest::sourceDir() + "/installer/tests/token_model.py",
                              dir / "t", dir / "model", "A=<a>", "AB=%%%B%%%", "B=", "A=second"});
        ASSERT_EQ(0, m.status) << m.err;
        ASSERT_EQ(readFile(dir / "model"), readFile(dir / "ours")) << "round " << round;
    }
}

TEST_F(Replacer, OpenAndReadErrors) {
    // A missing template leaves the target created empty.
    const std::string missing = dir / "missing", o = dir / "o", tdir = dir / "tdir",
                      o2 = dir / "o2", t = dir / "t", noDir = dir / "no/o";
    // The old content shows that the target is truncated: replace() opens it for writing even when
    // the template cannot be opened.
    writeFile(o, "old content\n");
    TokenReplacer r(missing.c_str(), o.c_str());
    EXPECT_EQ("ERR_OPEN_TEMPLATE_FILE|" + (dir / "missing"), thrown([&] { r.replace(); }));
    EXPECT_EQ("", readFile(dir / "o"));
    // A template that is a directory opens and then fails to read.
    kxtest::makeDirs(dir / "tdir");
    TokenReplacer d(tdir.c_str(), o2.c_str());
    EXPECT_EQ("ERR_FILE_READ|" + (dir / "tdir") + "|Is a directory", thrown([&] { d.replace(); }));
    // A target that cannot be opened.
    writeFile(dir / "t", "x\n");
    TokenReplacer n(t.c_str(), noDir.c_str());
    EXPECT_EQ("ERR_OPEN_TARGET_FILE|" + (dir / "no/o"), thrown([&] { n.replace(); }));
}

// The three writers: token lists, failures, and the kit's real templates.
class TemplateWriters : public ::testing::Test {
protected:
    // Lays out an instance and an administration directory, each with config/backup, and an empty
    // template directory that the tests fill as they need. The record t describes the instance
    // inst1 until a test changes its serverId.
    void SetUp() override {
        t.serverRoot = root.path();
        t.domainRoot = dom.path();
        t.docRoot = dom / "docs";
        I = dom / "inst1";
        A = dom / "admin-server";
        for (const std::string& d : {I, A}) kxtest::makeDirs(d + "/config/backup");
        kxtest::makeDirs(root / "lib/install/templates");
    }
    // Starts a backups tree over an index that is emptied first, so records from an earlier tree
    // on the same directory are gone. The tests end each tree with instADM_bk_done before they
    // read the index.
    ADM_bkTree* tree(const std::string& dir) {
        std::string index = dir + "/config/backup/backups.conf";
        writeFile(index, "");
        return instADM_bk_initTree(root.path().c_str(), index.c_str(), 0);
    }
    std::string templates() { return root / "lib/install/templates"; }
    ptest::ServerRoot root;
    kxtest::TempDir dom{"tdom"};
    ptest::HttpconfScope messages{root.path()};
    ptest::TestRecord t;
    std::string I, A;
};

const char* const kAllTokens[] = {
    "FILE_PREFIX", "SERVER_ROOT", "HTTP_PORT", "SERVER_NAME", "SERVER_ID",
    "INSTANCE_ROOT", "DEFAULT_DOC_ROOT", "JMS_SERVICE_PORT", "JMS_SERVICE_USER_NAME",
    "JMS_SERVICE_PASSWORD", "JAVA_HOME", "XBR_BIN", "XBR_LIB", "DEFAULT_LOCALE",
    "WEBSERVICES_LIB", "ICU_LIB", "PERL_HOME", "ORB_LISTENER1_PORT", "INSTALL_CONFIG_ROOT",
    "JAVA_SEP"};

// Counts the lines that are not empty and hold no "%%%", so with one token on each line it gives
// the number of tokens a writer replaced. A token replaced by an empty value would not be counted.
int replacedLines(const std::string& text) {
    int n = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.find("%%%") == std::string::npos) ++n;
        start = end + 1;
    }
    return n;
}

TEST_F(TemplateWriters, EachWriterReplacesItsTokenList) {
    std::string probe;
    for (const char* name : kAllTokens) probe += std::string("%%%") + name + "%%%\n";
    for (const char* f : {"server.xml.template", "server.xml.template.admin", "tarnwell-acc.xml.template"}) {
        writeFile(templates() + "/" + f, probe);
    }
    server_config_s* r = t.get();
    ADM_bkTree* ti = tree(I);
    ASSERT_EQ("<null>", ptest::take(create_serverXmlWithTemplate(r, ti)));
    ASSERT_EQ("<null>", ptest::take(create_appClientXmlWithTemplate(r, ti)));
    ASSERT_EQ(0, instADM_bk_done(ti));
    t.serverId = "admin-server";
    r = t.get();
    ADM_bkTree* ta = tree(A);
    ASSERT_EQ("<null>", ptest::take(create_admin_serverXmlWithTemplate(r, ta)));
    ASSERT_EQ(0, instADM_bk_done(ta));

    // Of the 20 tokens, the instance's server.xml leaves ICU_LIB and PERL_HOME in place, which
    // gives 18; the administration file has all 20 replaced and the client file 5. A change to
    // kAllTokens or to a writer's list changes these numbers.
    EXPECT_EQ(18, replacedLines(readFile(I + "/config/server.xml")));
    EXPECT_EQ(20, replacedLines(readFile(A + "/config/server.xml")));
    EXPECT_EQ(5, replacedLines(readFile(I + "/config/tarnwell-acc.xml")));
    std::string s = readFile(I + "/config/server.xml");
    // The line feeds on both sides make this match a whole line, so the value must be the domain
    // root itself and not the instance directory below it.
    EXPECT_NE(std::string::npos, s.find("\n" + dom.path() + "\n")) << "INSTANCE_ROOT is D";
    EXPECT_NE(std::string::npos, s.find("%%%ICU_LIB%%%\n%%%PERL_HOME%%%\n"));
    EXPECT_EQ(readFile(I + "/config/server.xml"), readFile(I + "/config/backup/server.xml"));
    std::string index = readFile(I + "/config/backup/backups.conf");
    EXPECT_NE(std::string::npos, index.find("tarnwell-acc.xml:" + I + "/config/backup/tarnwell-acc.xml:1:"));
    EXPECT_EQ(0600u, ptest::modeOf(I + "/config/server.xml"));
}

// The writer wraps the replacer's error: ERR_CREATE_MESG and the target come first, then the inner
// error with its own arguments. A file that failed is not put in the tree, so ti->files stays
// empty after both attempts.
TEST_F(TemplateWriters, FailuresNameTheTargetAndRegisterNothing) {
    ADM_bkTree* ti = tree(I);
    writeFile(I + "/config/server.xml", "old\n");
    EXPECT_EQ("ERR_CREATE_MESG|" + I + "/config/server.xml|ERR_OPEN_TEMPLATE_FILE|" + templates() +
                  "/server.xml.template",
              ptest::take(create_serverXmlWithTemplate(t.get(), ti)));
    EXPECT_EQ("", readFile(I + "/config/server.xml"));
    EXPECT_TRUE(ti->files.empty());

    kxtest::makeDirs(templates() + "/tarnwell-acc.xml.template");
    EXPECT_EQ("ERR_CREATE_MESG|" + I + "/config/tarnwell-acc.xml|ERR_FILE_READ|" + templates() +
                  "/tarnwell-acc.xml.template|Is a directory",
              ptest::take(create_appClientXmlWithTemplate(t.get(), ti)));
    EXPECT_TRUE(ti->files.empty());
    instADM_bk_done(ti);
}

TEST(TemplateWritersFullDisk, FullTargetCarriesTheWriteError) {
    if (!ptest::isRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
    ptest::ServerRoot root;
    ptest::HttpconfScope messages(root.path());
    kxtest::makeDirs(root / "lib/install/templates");
    // The template is a single line of 65536 characters, more than the small file system takes, so
    // the target can be opened and the failure comes from writing.
    writeFile(root / "lib/install/templates/server.xml.template", std::string(64 * 1024, 'x') + "\n");
    ptest::TmpfsInstance full(root.path(), 16);
    ASSERT_TRUE(full.ok());
    const std::string& I = full.I;
    ADM_bkTree* tr = full.tree();
    EXPECT_EQ("ERR_CREATE_MESG|" + I + "/config/server.xml|ERR_FILE_WRITE|" + I +
                  "/config/server.xml|No space left on device",
              ptest::take(create_serverXmlWithTemplate(full.t.get(), tr)));
    instADM_bk_done(tr);
}

TEST_F(TemplateWriters, KitServerXmlIsWellFormedAndHoldsTheValues) {
    const std::string kit = ptest::kitDir() + "/lib/install/templates/";
    for (const char* f : {"server.xml.template", "server.xml.template.admin", "tarnwell-acc.xml.template"}) {
        ASSERT_EQ(0, kxtest::run({"/bin/cp", kit + f, templates() + "/" + f}).status);
    }
    // These values hold characters that have a meaning in XML: copied as they are, "<" or "&"
    // would make the file ill-formed, and a double quote would end an attribute early.
    t.jmsPassword = "p\"<&'w]]";
    t.jmsUser = "u<&>\"";
    t.docRoot = dom.path() + "/d&o\"c<s>";
    t.hostName = "h&\"<>";
    ADM_bkTree* ti = tree(I);
    ASSERT_EQ("<null>", ptest::take(create_serverXmlWithTemplate(t.get(), ti)));
    ASSERT_EQ("<null>", ptest::take(create_appClientXmlWithTemplate(t.get(), ti)));
    instADM_bk_done(ti);
    t.serverId = "admin-server";
    ADM_bkTree* ta = tree(A);
    ASSERT_EQ("<null>", ptest::take(create_admin_serverXmlWithTemplate(t.get(), ta)));
    instADM_bk_done(ta);
    for (const std::string& f : {I + "/config/server.xml", A + "/config/server.xml",
                                 I + "/config/tarnwell-acc.xml"}) {
        auto lint = kxtest::run({"/usr/bin/xmllint", "--noout", f});
        EXPECT_EQ(0, lint.status) << f << lint.err;
        EXPECT_EQ(std::string::npos, readFile(f).find("%%%")) << f;
    }
    // The XPath function string() returns the text with its entities decoded, so an equal value
    // shows that the escaping is undone exactly on reading: "u&lt;" comes back as "u<".
    auto xpath = [&](const std::string& file, const std::string& expr) {
        std::string out = kxtest::run({"/usr/bin/xmllint", "--xpath", expr, file}).out;
        if (!out.empty() && out.back() == '\n') out.pop_back();  // xmllint ends the value
        return out;
    };
    const std::string sx = I + "/config/server.xml";
    EXPECT_EQ(t.jmsPassword, xpath(sx, "string(/server/JMSSERVICE/PASSWORD)"));
    EXPECT_EQ(t.jmsUser, xpath(sx, "string(/server/JMSSERVICE/USER)"));
    EXPECT_EQ(dom.path(), xpath(sx, "string(/server/INSTALLATION/INSTANCEROOT)"));
    EXPECT_EQ("8080", xpath(sx, "string(/server/LS/@port)"));
    EXPECT_EQ("inst1", xpath(sx, "string(/server/VSCLASS[@id='defaultclass']/VS/@id)"));
    EXPECT_EQ(t.docRoot, xpath(sx, "string(//VS/PROPERTY[@name='docroot']/@value)"));
    EXPECT_EQ(t.hostName, xpath(sx, "string(//VS/@urlhosts)"));
    EXPECT_EQ(t.hostName, xpath(I + "/config/tarnwell-acc.xml", "string(/client-container/target-server/@name)"));
    EXPECT_EQ(t.serverRoot, xpath(sx, "string(/server/INSTALLATION/SERVERROOT)"));
    EXPECT_EQ(t.docRoot, xpath(A + "/config/server.xml", "string(//VS/PROPERTY[@name='docroot']/@value)"));
    EXPECT_EQ("obj.conf", xpath(sx, "string(/server/VSCLASS/@objectfile)"));
}

// make_homepage over a template tree with a plain, an en and a fr set.
class Homepage : public ::testing::Test {
protected:
    // Each set writes its own directory suffix into its pages, "index/en" for example, so a page's
    // text tells which set it was copied from. The list has a comment, empty lines and a last
    // entry without a line feed.
    void SetUp() override {
        T = root / "lib/install/templates";
        for (const char* set : {"", "/en", "/fr"}) {
            std::string d = T + set;
            kxtest::makeDirs(d);
            writeFile(d + "/docs.lst", "index.html\n# comment\n\n\nsecond.html");  // no final LF
            writeFile(d + "/index.html", std::string("index") + set + "\n");
            writeFile(d + "/second.html", std::string("second") + set + "\n");
        }
        kxtest::makeDirs(T + "/it");  // a locale directory without docs.lst
        t.serverRoot = root.path();
        t.domainRoot = dom.path();
    }
    ptest::ServerRoot root;
    kxtest::TempDir dom{"hdom"};
    ptest::HttpconfScope messages{root.path()};
    ptest::TestRecord t;
    std::string T;
};

// A name with a region, such as fr_FR, leads to the directory of its language part. Plain "en"
// uses the unsuffixed set although an en directory exists, whereas "en_US" uses en; "de" has no
// directory and falls back to the unsuffixed set.
TEST_F(Homepage, LocaleChoosesTheTemplateDirectory) {
    const struct {
        const char* locale;  // null: no locale
        const char* set;
    } cases[] = {{"", ""}, {nullptr, ""}, {"en", ""}, {"en_US", "/en"}, {"fr_FR", "/fr"},
                 {"fr", "/fr"}, {"de", ""}, {"de_DE", ""}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale ? c.locale : "(null)");
        // Each case needs a document root of its own, docs0 to docs7, because a home page left by
        // the case before would stop the copying.
        t.docRoot = dom / ("docs" + std::to_string(n++));
        server_config_s* r = t.get();
        r->locale = c.locale;
        ASSERT_EQ("<null>", ptest::take(make_homepage(r)));
        EXPECT_EQ(std::string("index") + c.set + "\n", readFile(t.docRoot + "/index.html"));
        EXPECT_EQ(std::string("second") + c.set + "\n", readFile(t.docRoot + "/second.html"));
        EXPECT_EQ(0644u, ptest::modeOf(t.docRoot + "/index.html"));
        EXPECT_EQ(0755u, ptest::modeOf(t.docRoot));
        auto ls = kxtest::run({"/bin/ls", "-A", t.docRoot});
        EXPECT_EQ("index.html\nsecond.html\n", ls.out);  // comments and empty lines skipped
    }
}

// An existing home page under either name means there is nothing to do, which is no error: the
// result is "<null>", no other page is added and the directory keeps its owner.
TEST_F(Homepage, ExistingHomePageOrMissingListStopsIt) {
    for (const char* page : {"index.html", "home.html"}) {
        t.docRoot = dom / (std::string("has-") + page);
        kxtest::makeDirs(t.docRoot);
        writeFile(t.docRoot + "/" + page, "mine\n");
        struct stat before = ptest::statOf(t.docRoot);
        ASSERT_EQ("<null>", ptest::take(make_homepage(t.get())));
        EXPECT_EQ("mine\n", readFile(t.docRoot + "/" + page));
        EXPECT_FALSE(fileExists(t.docRoot + "/second.html"));
        EXPECT_EQ(before.st_uid, ptest::statOf(t.docRoot).st_uid);
    }
    t.docRoot = dom / "it-docs";
    t.locale = "it";
    // Once a locale directory exists it is the one used: the missing docs.lst inside it is an
    // error, with no return to the unsuffixed set.
    EXPECT_EQ("ERR_FILE_OPEN_READ|" + T + "/it/docs.lst|No such file or directory",
              ptest::take(make_homepage(t.get())));
}

TEST_F(Homepage, CreatedDocumentRootGoesToTheUserAsRoot) {
    if (!ptest::isRoot()) GTEST_SKIP() << "changing owners needs root";
    // Neither "new" nor "docs" exists beforehand, so make_homepage creates both levels, and the
    // owner checks can tell the one from the other.
    t.docRoot = dom / "new/docs";
    t.user = "daemon";
    ASSERT_EQ("<null>", ptest::take(make_homepage(t.get())));
    EXPECT_EQ(ptest::uidOf("daemon"), ptest::statOf(t.docRoot).st_uid);
    EXPECT_EQ(ptest::uidOf("daemon"), ptest::statOf(t.docRoot + "/index.html").st_uid);
    EXPECT_EQ(0u, ptest::statOf(dom / "new").st_uid);  // only the document root itself
}

}  // namespace
