// pinquery run as a process against real NSS databases and real SoftHSM tokens.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kxtest.h"
#include "nssdb.h"

namespace {

// modutil registers this module in the NSS database and pkcs11-tool initialises a token through
// it; both must load the same library to work on the same token directory.
const char* const kSoftHsmLib = "/usr/lib/softhsm/libsofthsm2.so";
const char* const kUserPin = "1234";
const char* const kSoPin = "56781234";

// The usage text prints argv[0], so SetUpFailures builds its expected output from this same path,
// whether it came from the environment or the build directory.
std::string pinquery() {
    const char* p = std::getenv("PINQUERY");
    return p ? p : kxtest::buildDir() + "/bin/pinquery";
}

// Token order is left open but repeats still count: "a\nb\na\n" gives {a, a, b}. A blank line
// becomes an empty entry, while a missing final newline goes unnoticed.
std::multiset<std::string> lines(const std::string& text) {
    std::multiset<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.insert(line);
    return out;
}

// A domain root D with instance https-t1, its init.conf and NSS database in
// D/https-t1/config, and a SoftHSM token directory of its own.
class PinqueryTest : public ::testing::Test {
protected:
    // The members below are initialised from this one and from each other in declaration order, so
    // root must stay first and domain must stay ahead of config.
    kxtest::TempDir root{"pinquery"};
    std::string domain = root / "D";
    std::string config = domain + "/https-t1/config";
    std::string softhsmConf = root / "softhsm2.conf";

    // Creates directories and the SoftHSM configuration only. Each test adds its own init.conf and
    // database, and some rely on these being absent.
    void SetUp() override {
        kxtest::makeDirs(config);
        kxtest::makeDirs(root / "tokens");
        kxtest::writeFile(softhsmConf, "directories.tokendir = " + root.path() +
                                           "/tokens\nobjectstore.backend = file\nlog.level = ERROR\n");
    }

    // The environment the tools and pinquery run with: the test's own token directory.
    std::map<std::string, std::string> tokenEnv(std::map<std::string, std::string> env = {}) const {
        // Set last, so it wins over a caller's own SOFTHSM2_CONF. The map is taken by value, so
        // the caller's copy stays unchanged.
        env["SOFTHSM2_CONF"] = softhsmConf;
        return env;
    }

    // Runs an NSS or SoftHSM tool; the test fails when it does.
    std::string tool(const std::vector<std::string>& argv) {
        kxtest::RunResult r = kxtest::run(argv, "", tokenEnv());
        // EXPECT rather than ASSERT, because a gtest ASSERT can't return from a function that has
        // a result. A failed tool is recorded and the caller goes on with whatever was printed.
        EXPECT_EQ(0, r.status) << argv[0] << ": " << r.out << r.err;
        return r.out;
    }

    void writeInitConf(const std::string& text) { kxtest::writeFile(config + "/init.conf", text); }

    // A database whose internal key token needs the password (or none when empty).
    void makeDatabase(bool withPassword) {
        kxtest::NssDb db = kxtest::makeNssDb(config, "Server-Cert", withPassword ? "s3cret-pw" : "");
        // A failure here leaves this helper only; the calling test carries on.
        ASSERT_EQ(config, db.dir);
    }

    void addSoftHsmModule() {
        tool({"/usr/bin/modutil", "-force", "-add", "SoftHSM", "-libfile", kSoftHsmLib, "-dbdir",
              "sql:" + config});
    }

    // A token with its user PIN set, in the next free slot.
    void addUserToken(const std::string& label) {
        tool({"/usr/bin/softhsm2-util", "--init-token", "--free", "--label", label, "--pin", kUserPin,
              "--so-pin", kSoPin});
    }

    // A token initialised with an SO PIN only: it needs user initialisation.
    void addSoOnlyToken(const std::string& label) {
        // With no user PIN set, PK11_NeedUserInit holds for this token, and that is the condition
        // on which listTokensNeedingLogin skips it.
        tool({"/usr/bin/pkcs11-tool", "--module", kSoftHsmLib, "--slot", freeSlotId(), "--init-token",
              "--label", label, "--so-pin", kSoPin});
    }

    // The id of SoftHSM's uninitialised slot, from softhsm2-util.
    std::string freeSlotId() {
        std::istringstream in(tool({"/usr/bin/softhsm2-util", "--show-slots"}));
        std::string line, slot;
        // Remembers the latest "Slot " heading and returns it at the first "Initialized:" line
        // that says no. After "Slot 7", such a line yields "7". Both words are required, so a "no"
        // against another property doesn't match.
        while (std::getline(in, line)) {
            if (line.rfind("Slot ", 0) == 0) slot = line.substr(5);
            if (line.find("Initialized:") != std::string::npos && line.find(" no") != std::string::npos)
                return slot;
        }
        ADD_FAILURE() << "no free SoftHSM slot";
        return "0";
    }

    // The slot name NSS gives the token with this label, from modutil -list.
    std::string slotNameOf(const std::string& label) {
        std::istringstream in(tool({"/usr/bin/modutil", "-list", "-dbdir", "sql:" + config}));
        std::string line, slot;
        const std::string slotTag = "slot: ", tokenTag = "token: ";
        // A slot line comes before its token line, so the name last remembered belongs to the
        // token being compared. The rest of the line must equal the label: "T" doesn't match a
        // token called "T2".
        while (std::getline(in, line)) {
            std::string::size_type at = line.find(slotTag);
            if (at != std::string::npos) slot = line.substr(at + slotTag.size());
            at = line.find(tokenTag);
            if (at != std::string::npos && line.substr(at + tokenTag.size()) == label) return slot;
        }
        ADD_FAILURE() << "no slot for token " << label;
        return "";
    }

    kxtest::RunResult probe(const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env = {}) {
        std::vector<std::string> argv{pinquery()};
        argv.insert(argv.end(), args.begin(), args.end());
        return kxtest::run(argv, "", tokenEnv(env), std::chrono::seconds(60));
    }
    kxtest::RunResult probe() { return probe({"https-t1", domain}); }

    // Overwrites the files with text that lacks the SQLite header, or creates them if there are
    // none. With security off this acts as a tripwire: a run that opened the database would exit 1
    // with a message instead of 0 with no output.
    void corruptDatabase() {
        for (const char* f : {"/cert9.db", "/key4.db"})
            kxtest::writeFile(config + f, std::string(4096, 'x') + "not an sqlite database\n");
    }
};

TEST_F(PinqueryTest, InternalTokenListedOnlyWithPassword) {
    writeInitConf("Security on\n");
    struct {
        bool withPassword;
        const char* out;
    } cases[] = {{true, "NSS Certificate DB\n"}, {false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.withPassword ? "password" : "empty password");
        // Clears the previous round's database so that the second case doesn't inherit its
        // password. The first round has nothing to delete, so the result is ignored.
        for (const char* f : {"/cert9.db", "/key4.db", "/pkcs11.txt"}) ::unlink((config + f).c_str());
        makeDatabase(c.withPassword);
        kxtest::RunResult r = probe();
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ("", r.err);
    }
}

TEST_F(PinqueryTest, ListsHardwareTokensAsSlotColonToken) {
    writeInitConf("Security on\n");
    makeDatabase(true);
    addUserToken("T");
    addSoftHsmModule();
    addSoOnlyToken("U");  // needs user initialisation: never listed
    kxtest::RunResult r = probe();
    EXPECT_EQ(0, r.status);
    // The slot name is assigned outside the test, so the expected "slot:T" line is built from what
    // NSS itself reports.
    std::string slot = slotNameOf("T");
    ASSERT_FALSE(slot.empty());
    EXPECT_EQ((std::multiset<std::string>{"NSS Certificate DB", slot + ":T"}), lines(r.out)) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find(":U")) << r.out;
    EXPECT_EQ("", r.err);
}

TEST_F(PinqueryTest, SecurityNotOnPrintsNothing) {
    // An explicit off, a file without the setting and an empty file must all end the run at the
    // security check, before NSS is initialised.
    const char* configs[] = {"Security off\n", "ServerName x\n", ""};
    for (const char* conf : configs) {
        SCOPED_TRACE(conf);
        writeInitConf(conf);
        corruptDatabase();  // never opened when security is off
        kxtest::RunResult r = probe();
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("", r.out);
        EXPECT_EQ("", r.err);
    }
}

// A repeated Security setting: the last line counts, as the server reads it.
TEST_F(PinqueryTest, LastSecurityLineCounts) {
    makeDatabase(true);
    writeInitConf("Security off\nServerName x\nSecurity on\n");
    kxtest::RunResult r = probe();
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("NSS Certificate DB\n", r.out);
    EXPECT_EQ("", r.err);

    writeInitConf("Security on\nServerName x\nSecurity off\n");
    corruptDatabase();  // never opened when security is off
    // Each probe is a new process, so the rewritten init.conf is read afresh.
    r = probe();
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
}

TEST_F(PinqueryTest, UnreadableDatabaseIsAFailure) {
    writeInitConf("Security on\n");
    // No database at all.
    kxtest::RunResult r = probe();
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Could not initialize NSS for instance https-t1\n", r.out);
    // Corrupt database files.
    makeDatabase(true);
    corruptDatabase();
    r = probe();
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Could not initialize NSS for instance https-t1\n", r.out);
    EXPECT_EQ("", r.err);
}

TEST_F(PinqueryTest, SetUpFailures) {
    // https-t1's config directory exists but holds no init.conf.
    const std::string longName(2000, 'n');
    // 2,000 characters plus the 20 of "/admin-server/config" exceed the 1,024-byte path buffer, so
    // this case stops at the first snprintf check. The long instance name passes that check and is
    // refused by getServerConfigPath.
    const std::string longRoot = "/" + std::string(1999, 'r');
    const std::string usage = "\nStart format:\n" + pinquery() + " <instance_name> <domain_root>\n\n\n";
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"no arguments", {}, usage},
        {"one argument", {"https-t1"}, usage},
        {"three arguments", {"https-t1", domain, "x"}, usage},
        {"unknown instance", {"https-nope", domain},
         "Could not create config directory for instance https-nope\n"},
        {"instance name with a slash", {"https-t1/config/..", domain},
         "Could not create config directory for instance https-t1/config/..\n"},
        {"no init.conf", {"https-t1", domain},
         "Could not make config list for instance https-t1\n"},
        {"domain root of 2,000 characters", {"https-t1", longRoot},
         "Could not create config directory for instance https-t1\n"},
        {"instance name of 2,000 characters", {longName, domain},
         "Could not create config directory for instance " + longName + "\n"},
    };
    // The cases write nothing, so their order doesn't matter. The name with a slash resolves to an
    // existing directory, which shows that existence alone isn't enough.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kxtest::RunResult r = probe(c.args);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ("", r.err);  // also no sanitizer report
    }
}

TEST_F(PinqueryTest, DomainRootComesFromTheCommandLine) {
    writeInitConf("Security on\n");
    makeDatabase(true);
    // Another root whose https-t1 has security off must not be consulted.
    kxtest::makeDirs(root / "other/https-t1/config");
    // A run that followed ORLEN_ROOT would find security off and also exit 0, so it is the printed
    // token line, not the status, that tells the two roots apart.
    kxtest::writeFile(root / "other/https-t1/config/init.conf", "Security off\n");
    kxtest::makeDirs(root / "other/admin-server/config");
    kxtest::RunResult r = probe({"https-t1", domain}, {{"ORLEN_ROOT", root / "other"}});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("NSS Certificate DB\n", r.out);
}

TEST_F(PinqueryTest, NeverReadsStandardInput) {
    writeInitConf("Security on\n");
    makeDatabase(true);
    // A pipe whose writer stays open for the whole run.
    std::string fifo = root / "stdin";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    // Opening a FIFO for reading and writing returns at once on Linux, where write-only would wait
    // for a reader. Close-on-exec keeps the child from holding a writer itself. While this one
    // stays open, a read of standard input blocks instead of seeing end of file.
    int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    kxtest::Process::Options o;
    o.env = tokenEnv();
    o.stdinPath = fifo;
    o.stdoutPath = root / "out";
    o.stderrPath = root / "err";
    int status;
    {
        // The process is waited for and destroyed before the writer closes; closing earlier would
        // give a blocked read its end of file and hide it.
        kxtest::Process p({pinquery(), "https-t1", domain}, o);
        status = p.wait(std::chrono::seconds(30));
    }
    ::close(writer);
    EXPECT_EQ(0, status);
    EXPECT_EQ("NSS Certificate DB\n", kxtest::readFile(root / "out"));
}

TEST(PinqueryLink, KeepsSupportLibrary) {
    kxtest::RunResult r = kxtest::run({"/usr/bin/readelf", "-d", pinquery()});
    ASSERT_EQ(0, r.status);
    // readelf prints needed libraries in brackets, so matching them too demands the exact name:
    // "[libnss3.so]" isn't found in "[libnss3.so.1]".
    for (const char* lib : {"[libwebcore.so]", "[libportkit.so]", "[libnss3.so]"})
        EXPECT_NE(std::string::npos, r.out.find(lib)) << lib << "\n" << r.out;
}

}  // namespace
