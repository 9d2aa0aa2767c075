// Instance and administration-server creation with the installed kit, real perl and
// makeScript: vectors, modes, owners, files, stores, failures and what they leave, hostile
// input.
#include <gtest/gtest.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "provision_test_util.h"

namespace {

using kxtest::fileExists;
using kxtest::readFile;
using kxtest::writeFile;

// The variables are meant for the generated script, so the generator must receive this text
// unexpanded. The same goes for the next constant.
const char kL[] = "${SERVER_ROOT}/lib:${LD_LIBRARY_PATH}";
const char kJ[] = "${JAVA_HOME}/jre/lib/sparc/server:${JAVA_HOME}/jre/lib/sparc:"
                  "${JAVA_HOME}/jre/lib/sparc/native_threads";

// Splits at newlines. A final newline adds no empty item, but blank lines inside the text are
// kept: "a\n\nb\n" gives "a", "" and "b". The checks on index line numbers depend on that.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Rebuilds the command line as the error texts show it, with one blank between the words and no
// quoting.
std::string join(const std::vector<std::string>& words) {
    std::string s;
    for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

// A server root from the installed kit (probe bundles), a domain root whose name holds a
// blank, ';' and '$', and a record for the administration server and instance inst1.
class Creation : public ::testing::Test {
protected:
    void SetUp() override {
        ::chmod(base.path().c_str(), 0755);
        // The directory is only named here, not made. Creating the administration server makes it,
        // while creating an instance needs it to exist already, so tests that skip admin() make it
        // themselves.
        D = base / "dom ain;$x";
        t.serverRoot = root.path();
        t.domainRoot = D;
        t.docRoot = D + "/docs";
        t.perlHome = perl.home();
        I = D + "/inst1";
        A = D + "/admin-server";
    }
    // Works on a copy of the record, so t stays ready for instance(). A result of "<null>" means
    // the creation returned no error text.
    std::string admin() {
        ptest::TestRecord a = t;
        a.serverId = "admin-server";
        a.docRoot = D + "/admin-docs";
        server_config_s* r = a.get();
        r->create_instance = 0;
        return ptest::take(installAdmin(r));
    }
    // Takes t as it is at the time of the call, so tests change its id, paths or perl home first.
    std::string instance() { return ptest::take(installServer(t.get(), 1)); }
    std::string T() const { return root.templates(); }

    ptest::CreationRoot root;
    kxtest::TempDir base{"cdom"};
    ptest::FakePerl perl;
    ptest::TestRecord t;
    std::string D, I, A;
};

TEST_F(Creation, AsRootModesOwnersVectorsAndFiles) {
    if (!ptest::isRoot()) GTEST_SKIP() << "the ownership checks need root";
    // The order matters: this call makes the domain root that the instance is then placed in.
    ASSERT_EQ("<null>", admin());
    ASSERT_EQ("<null>", instance());

    const uid_t daemon = ptest::uidOf("daemon");
    // Lists each entry below the domain root as mode, owner, type and path. The path comes last
    // because it contains a blank itself.
    auto tree = kxtest::run({"/usr/bin/find", D, "-printf", "%m %u %y %p\n"});
    for (const std::string& line : lines(tree.out)) {
        SCOPED_TRACE(line);
        // Two blanks are enough to cut the line. In "755 daemon d /x" they are at 3 and 10, so the
        // type is at 11 and the path starts at 13.
        size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
        std::string mode = line.substr(0, sp1), user = line.substr(sp1 + 1, sp2 - sp1 - 1);
        char kind = line[sp2 + 1];
        std::string path = line.substr(sp2 + 3);
        EXPECT_EQ("daemon", user);
        // Matches anywhere in the path, so all that lies below such a directory is held to the
        // private modes too.
        bool secret = path.find("/config") != std::string::npos ||
                      path.find("/applications") != std::string::npos;
        if (secret) {
            EXPECT_EQ(kind == 'd' ? "700" : "600", mode);
        } else if (path.find("/bin/") != std::string::npos || kind == 'd') {
            // Plain files outside bin, config and applications have just their owner checked, not
            // their mode.
            EXPECT_EQ("755", mode);
        }
    }
    (void)daemon;

    // Four generator runs per creation, each with exactly its vector.
    const std::string P = perl.home() + "/perl", G = T() + "/makeScript", R = root.path();
    auto runs = perl.runs();
    ASSERT_EQ(8u, runs.size());
    for (int k = 0; k < 2; ++k) {
        // The first four runs belong to the administration server and the last four to the
        // instance, in the order the creations were made above.
        const std::string S = k == 0 ? A : I;
        const std::string id = k == 0 ? "admin-server" : "inst1";
        std::vector<std::vector<std::string>> expected = {
            {P, G, "ROOT=" + R, "BIN=tesvadd-wdog", "SUBDIR=" + S, "NAME=https",
             std::string("LD_LIBRARY_PATH=") + kL, "JAVA_HOME=/jh",
             std::string("JRE_RUNTIME_LIBPATH=") + kJ, "INSTALL_CONFIG_ROOT=/icr", T() + "/start",
             S + "/bin/startserv"},
            {P, G, "ROOT=" + R, "SUBDIR=" + S, "INSTANCE=" + id, "NAME=https", T() + "/stop",
             S + "/bin/stopserv"},
            {P, G, "SUBDIR=" + S, T() + "/restart", S + "/bin/restartserv"},
            {P, G, "ROOT=" + R, "SUBDIR=" + S, std::string("LD_LIBRARY_PATH=") + kL,
             "INSTALL_CONFIG_ROOT=/icr", T() + "/rotate", S + "/bin/rotatelogs"}};
        // Compares whole argument vectors, so a blank, ';' or '$' from the domain root must arrive
        // inside a single argument. For k 1 and i 2 this is run 6, the instance's restart script.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(expected[i], runs[k * 4 + i]) << k << " " << i;
        for (const char* s : {"startserv", "stopserv", "restartserv", "rotatelogs"}) {
            std::string script = S + "/bin/" + s;
            // Parses the script without running it, which shows whether the special characters of
            // the domain root were quoted well enough to keep it valid.
            EXPECT_EQ(0, kxtest::run({"/usr/bin/dash", "-n", script}).status) << script;
            auto sc = kxtest::run({"/usr/bin/shellcheck", "-s", "sh", script});
            EXPECT_EQ(0, sc.status) << script << sc.out;
            EXPECT_EQ(0755u, ptest::modeOf(script));
        }
    }

    // Files.
    char hash[16];
    // The temporary directory's name ends in a hash of the domain root, as eight hex digits, so
    // equal instance names in two domains get different directories.
    std::snprintf(hash, sizeof hash, "%08x", hashstring(D.c_str()));
    EXPECT_NE(std::string::npos, readFile(I + "/config/init.conf").find(std::string("\nTempDir /tmp/inst1-") + hash + "\n"));
    EXPECT_EQ("ConfFile " + A + "/config/scheduler.conf\nDir /tmp\nStatus on\n",
              readFile(A + "/config/schedulerd.conf"));
    EXPECT_EQ("\n", readFile(A + "/config/scheduler.conf"));
    // The entry has no newline at its end, unlike the other files compared here.
    EXPECT_EQ("admin:{SHA}5en6G6MezRroT3XKqkdPOmY/BfQ=", readFile(A + "/config/admpw"));
    EXPECT_EQ("directory default null:///none\n", readFile(I + "/config/dbswitch.conf"));
    EXPECT_EQ(0600u, ptest::modeOf(A + "/config/admpw"));
    EXPECT_EQ(readFile(T() + "/index.html"), readFile(D + "/docs/index.html"));

    // The instance's store: head, seven files, seven growing tags, the end line.
    std::vector<std::string> idx = lines(readFile(I + "/config/backup/backups.conf"));
    // 18 lines: the head and a blank one, seven files at 2 to 8, a blank one at 9, seven tags at
    // 10 to 16, and the end line at 17.
    ASSERT_EQ(18u, idx.size());
    EXPECT_EQ("backups.conf:Version 4.0", idx[0]);
    EXPECT_EQ("", idx[1]);
    // Pairs with the path list below by position. The first entry shows that a record's name need
    // not be the file's own: genwork.inst1.acl is stored as inst1.acl.
    const char* names[] = {"inst1.acl", "init.conf", "obj.conf", "inst1-obj.conf",
                           "server.xml", "tarnwell-acc.xml", "keyfile"};
    const std::string paths[] = {I + "/config/genwork.inst1.acl", I + "/config/backup/init.conf",
                                 I + "/config/backup/obj.conf", I + "/config/backup/inst1-obj.conf",
                                 I + "/config/backup/server.xml", I + "/config/backup/tarnwell-acc.xml",
                                 I + "/config/backup/keyfile"};
    std::string tagBody;
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(0u, idx[2 + k].find(std::string(names[k]) + ":" + paths[k] + ":1:")) << idx[2 + k];
        EXPECT_EQ(readFile(paths[k]), readFile(I + "/config/backup/" + names[k] + ".1")) << names[k];
        // Grows by one pair per registration, as each tag also names the files before it. After
        // the second round it is "inst1.acl/1:init.conf/1:".
        tagBody += std::string(names[k]) + "/1:";
        const std::string& tag = idx[10 + k];
        // Cuts off the time before the first colon, since it differs from run to run. The colon
        // added to tagBody is the empty field before the empty description.
        EXPECT_EQ(tagBody + ":", tag.substr(tag.find(':') + 1)) << tag;
    }
    EXPECT_EQ("", idx[9]);
    EXPECT_EQ("--EOF--", idx[17]);

    std::vector<std::string> adm = lines(readFile(A + "/config/backup/backups.conf"));
    int files = 0;
    // Starts after the head and its blank line and counts up to the blank line that ends the file
    // records.
    for (size_t i = 2; i < adm.size() && !adm[i].empty(); ++i) ++files;
    EXPECT_EQ(6, files);
    // The match runs from a colon to the end of the line, so it is the whole description field:
    // here a relative path.
    EXPECT_NE(std::string::npos, readFile(A + "/config/backup/backups.conf").find(":config/keyfile\n"));
}

TEST_F(Creation, ExistingDomainRootKeepsOwnerAndMode) {
    if (!ptest::isRoot()) GTEST_SKIP() << "the ownership checks need root";
    kxtest::makeDirs(D, 0711);
    // Sets the mode again because the umask may have cut bits when the directory was made. 0711
    // differs from the 755 a new directory gets, so a change would show.
    ASSERT_EQ(0, ::chmod(D.c_str(), 0711));
    ASSERT_EQ("<null>", admin());
    EXPECT_EQ(0711u, ptest::modeOf(D));
    EXPECT_EQ(0u, ptest::statOf(D).st_uid);
    // The directories made below an existing root still go to the service user; just the root
    // itself is left alone.
    EXPECT_EQ(ptest::uidOf("daemon"), ptest::statOf(A).st_uid);
}

TEST_F(Creation, NonRootServiceUserIsTheCaller) {
    ::chown(base.path().c_str(), ptest::uidOf("daemon"), ptest::gidOf("daemon"));
    if (!ptest::isRoot()) GTEST_SKIP() << "dropping to the service account needs root";
    // Both creations run in one child that has switched accounts, and their results come back as
    // one text with a slash between them.
    auto res = ptest::inChild(ptest::uidOf("daemon"), ptest::gidOf("daemon"), [&] {
        std::string a = admin();
        std::string i = instance();
        return a + "/" + i;
    });
    ASSERT_EQ(0, res.status);
    EXPECT_EQ("<null>/<null>", res.out);
    // Prints what does not belong to the service user, so an empty output means that everything
    // does.
    auto owners = kxtest::run({"/usr/bin/find", D, "!", "-user", "daemon"});
    EXPECT_EQ("", owners.out);
}

TEST_F(Creation, SkippedAndRefusedCases) {
    // With this marker in the server root, creating the administration server succeeds without
    // doing anything: no directory is made and no generator runs.
    writeFile(root / "setup/installed.pkg", "1:");
    ptest::TestRecord a = t;
    a.serverId = "admin-server";
    server_config_s* r = a.get();
    EXPECT_EQ("<null>", ptest::take(installAdmin(r)));
    EXPECT_FALSE(fileExists(D));
    EXPECT_TRUE(perl.runs().empty());

    // The domain root is still missing here. An instance creation does not make missing parents
    // and reports the system's reason.
    EXPECT_EQ("ERR_MKDIR_FAILURE|" + I + "|No such file or directory", instance());
}

TEST_F(Creation, GeneratorFailures) {
    // stop fails: startserv stays, stopserv is missing, no store yet.
    {
        // The fake perl fails when an argument ends in "/stop". That matches the template path but
        // not bin/stopserv, so the other three generator runs stay unaffected.
        ptest::FakePerl failing("exit 1 if grep { m{/stop$} } @ARGV;");
        t.perlHome = failing.home();
        kxtest::makeDirs(D);
        EXPECT_EQ("ERR_CREATE_STOPSERV|" + I, instance());
        EXPECT_TRUE(fileExists(I + "/bin/startserv"));
        EXPECT_FALSE(fileExists(I + "/bin/stopserv"));
        EXPECT_FALSE(fileExists(I + "/config/backup/backups.conf"));
    }
    {
        ptest::FakePerl failing("exit 1 if grep { m{/rotate$} } @ARGV;");
        t.perlHome = failing.home();
        // Runs over the remains of the failed creation above and must still get as far as the
        // fourth script.
        std::string err = instance();
        auto runs = failing.runs();
        ASSERT_EQ(4u, runs.size());
        // The rotate script has its own error form: the general key, the target file, and the full
        // command line that was run.
        EXPECT_EQ("ERR_CREATE_MESG|" + I + "/bin/rotatelogs|" + join(runs[3]), err);
    }
    for (int k = 0; k < 2; ++k) {
        ptest::FakePerl failing("exit 1 if grep { m{/start$} } @ARGV;");
        t.perlHome = failing.home();
        std::string err = k == 0 ? admin() : instance();
        auto runs = failing.runs();
        // The creation stops at the first failed script, so the remaining three generators are
        // never started.
        ASSERT_EQ(1u, runs.size());
        EXPECT_EQ("ERR_CREATE_STARTSERV|" + (k == 0 ? A : I) + "|" + join(runs[0]), err);
        if (k == 0) {
            // Secrets written before the failure are private already.
            EXPECT_EQ(0700u, ptest::modeOf(A + "/config"));
            EXPECT_EQ(0600u, ptest::modeOf(A + "/config/dbswitch.conf"));
        }
    }
}

TEST_F(Creation, NoChildStatusCountsOnlyWithAWrittenScript) {
    kxtest::makeDirs(D);
    ptest::FakePerl quiet("exit 1;");
    ptest::FakePerl writes("");
    // The failing one goes first, while no startserv exists. A script left by a good run could
    // otherwise be taken for the result of the failed one.
    for (const auto* fake : {&quiet, &writes}) {
        t.perlHome = fake->home();
        auto res = ptest::inChild(static_cast<uid_t>(-1), 0, [&] {
            // With SIGCHLD ignored, the system discards the exit status of a child and waiting for
            // it fails. The creation then has to judge by whether the script was written. It is
            // set in a child so that the test program's own handling stays as it was.
            signal(SIGCHLD, SIG_IGN);
            return instance();
        });
        ASSERT_EQ(0, res.status);
        if (fake == &quiet) {
            EXPECT_EQ("ERR_CREATE_STARTSERV|" + I + "|" + join(quiet.runs()[0]), res.out);
        } else {
            EXPECT_EQ("<null>", res.out);
        }
    }
}

TEST_F(Creation, MissingTemplateAndSecretsAfterAFailure) {
    kxtest::makeDirs(D);
    // The template is moved away, not deleted, so the second half of the test can put it back.
    ASSERT_EQ(0, ::rename((T() + "/server.xml.template").c_str(), (T() + "/moved").c_str()));
    // The inner error text becomes the last argument of the outer one: the first path is the file
    // to be written, the second the template that could not be opened.
    EXPECT_EQ("ERR_CREATE_MESG|" + I + "/config/server.xml|ERR_OPEN_TEMPLATE_FILE|" + T() +
                  "/server.xml.template",
              instance());
    // No file has been recorded at this point, since the creation failed while still writing the
    // configuration.
    EXPECT_EQ("", readFile(I + "/config/backup/backups.conf"));
    ASSERT_EQ(0, ::rename((T() + "/moved").c_str(), (T() + "/server.xml.template").c_str()));

    // A failure after the writers leaves server.xml private.
    ASSERT_EQ(0, ::unlink((T() + "/certmap.conf").c_str()));
    std::string err = instance();
    // Just the start is compared, because the system's reason follows the last bar.
    EXPECT_EQ(0u, err.find("ERR_FILE_OPEN_READ|" + T() + "/certmap.conf|")) << err;
    EXPECT_EQ(0600u, ptest::modeOf(I + "/config/server.xml"));
    EXPECT_EQ(0700u, ptest::modeOf(I + "/config"));
}

TEST_F(Creation, HostileServerIds) {
    ASSERT_EQ("<null>", admin());
    // Pairs with the list below by position. A reserved or empty id is reported whole, any other
    // by its first illegal character, so "a b" gives a blank.
    const std::string ids[] = {"..", "", ".", "admin-server", "a b", "x$", "a\nb", "a:b", "a\x7f"};
    const std::string shown[] = {"..", "", ".", "admin-server", " ", "$", "\n", ":", "\x7f"};
    // Taken once, after the administration server is complete, and compared after each refusal.
    struct stat before = ptest::statOf(D);
    ::sleep(1);
    for (size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
        t.serverId = ids[i];
        EXPECT_EQ("ERR_ILLEGAL_SERVER_ID|" + shown[i], instance()) << i;
        struct stat now = ptest::statOf(D);
        EXPECT_EQ(before.st_mode, now.st_mode);
        EXPECT_EQ(before.st_uid, now.st_uid);
        // Finds whatever was modified after the administration server's index was written. The
        // pause before the loop makes sure that a later change gets a later time.
        auto newer = kxtest::run({"/usr/bin/find", D, "-newermm", A + "/config/backup/backups.conf"});
        EXPECT_EQ("", newer.out) << i;
        // The id "admin-server" would lead to the administration server's own directory. Its
        // obj.conf must still hold the administration setup.
        EXPECT_NE(std::string::npos, readFile(A + "/config/obj.conf").find("admin-check-admpw"));
    }
}

// A text that would add lines to init.conf or attributes to server.xml is refused before
// anything touches the disk, for both creations.
TEST_F(Creation, RecordTextsThatWouldInjectLinesCreateNothing) {
    kxtest::makeDirs(D);
    struct Case {
        std::string ptest::TestRecord::*field;
        std::string text, expected;
    } cases[] = {
        {&ptest::TestRecord::hostName, "h\nInit fn=load-modules shlib=/tmp/x.so funcs=x", "server_name"},
        {&ptest::TestRecord::hostName, "h\nUser root", "server_name"},
        {&ptest::TestRecord::serverRoot, "", "server_root"},  // set below: a quote in it
        {&ptest::TestRecord::domainRoot, "", "domain_root"},  // set below: a ':' in it
        {&ptest::TestRecord::docRoot, "/docs\n", "doc_root"},
    };
    // The server root with a quote is a link to the real one, so its bundles still open.
    cases[2].text = base / "r\"oot";
    ASSERT_EQ(0, ::symlink(root.path().c_str(), cases[2].text.c_str()));
    cases[3].text = base / "d:x";
    for (const Case& c : cases) {
        ptest::TestRecord saved = t;
        t.*c.field = c.text;
        EXPECT_EQ("ERR_ILLEGAL_TEXT|" + c.expected, instance()) << c.text;
        if (c.field != &ptest::TestRecord::docRoot) {  // admin() sets its own document root
            EXPECT_EQ("ERR_ILLEGAL_TEXT|" + c.expected, admin()) << c.text;
        }
        EXPECT_EQ(std::vector<std::string>{}, ptest::listTree(D)) << c.text;
        EXPECT_FALSE(fileExists(base / "d:x"));
        t = saved;
    }
}

// While root re-creates an instance whose tree the service user owns, the service user keeps
// swapping config, config/backup, logs and bin for links to a directory outside the tree.
// Whatever each creation reports, nothing outside the tree is written, chmod'ed or chown'ed.
TEST_F(Creation, DirectoriesSwappedForLinksDuringARecreation) {
    if (!ptest::isRoot()) GTEST_SKIP() << "re-creating a service user's instance as root";
    kxtest::makeDirs(D);
    ASSERT_EQ("<null>", instance());
    const std::string out = base / "outside";  // root's, and what every link leads to
    kxtest::makeDirs(out + "/backup");
    kxtest::makeDirs(out + "/bin");
    writeFile(out + "/mime.types", "original\n", 0644);
    writeFile(out + "/backup/mime.types", "original\n", 0644);
    ::chmod(out.c_str(), 0755);
    const std::vector<std::string> before = ptest::listTree(out);
    const std::string dirs[] = {I + "/config", I + "/config/backup", I + "/logs", I + "/bin"};

    const uid_t uid = ptest::uidOf("daemon");
    const gid_t gid = ptest::gidOf("daemon");
    pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(1);
        for (unsigned long i = 0;; ++i) {
            const std::string& d = dirs[i % 4];
            const std::string aside = d + ".aside";
            if (::rename(d.c_str(), aside.c_str()) != 0) continue;
            if (::symlink(out.c_str(), d.c_str()) == 0) {
                ::usleep(300);
                ::unlink(d.c_str());
            }
            ::rename(aside.c_str(), d.c_str());
        }
    }
    // Stops the swapper by its pid, also when an assertion ends the test early.
    struct Stop {
        pid_t pid;
        void now() {
            if (pid <= 0) return;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = 0;
        }
        ~Stop() { now(); }
    } stop{swapper};
    int succeeded = 0;
    for (int i = 0; i < 40; ++i) succeeded += instance() == "<null>";
    stop.now();
    for (const std::string& d : dirs) {  // put back what the swapper held aside when killed
        struct stat st;
        if (::lstat(d.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(d.c_str());
        ::rename((d + ".aside").c_str(), d.c_str());
    }

    EXPECT_EQ(before, ptest::listTree(out));
    EXPECT_EQ("original\n", readFile(out + "/mime.types"));
    EXPECT_EQ("original\n", readFile(out + "/backup/mime.types"));
    for (const std::string& p : {out, out + "/backup", out + "/bin", out + "/mime.types"}) {
        struct stat st = ptest::statOf(p);
        EXPECT_EQ(0u, st.st_uid) << p;
        EXPECT_EQ(S_ISDIR(st.st_mode) ? 0755u : 0644u, st.st_mode & 07777) << p;
    }
    EXPECT_EQ("<null>", instance()) << "after " << succeeded << " of 40 creations succeeded";
}

TEST_F(Creation, PlantedLinksAreNotFollowed) {
    if (!ptest::isRoot()) GTEST_SKIP() << "re-creating a service user's instance as root";
    kxtest::makeDirs(D);
    // The first creation hands the tree to the service user, who may then replace entries in it
    // before root creates the instance again.
    ASSERT_EQ("<null>", instance());
    std::string outsideFile = base / "outside-file", outsideDir = base / "outside-dir";
    writeFile(outsideFile, "precious\n", 0644);
    kxtest::makeDirs(outsideDir, 0755);
    ASSERT_EQ(0, ::unlink((I + "/config/init.conf").c_str()));
    ASSERT_EQ(0, ::symlink(outsideFile.c_str(), (I + "/config/init.conf").c_str()));
    // A link inside config tests the step that sets owners and modes over the whole tree, not just
    // the files that are written by name.
    ASSERT_EQ(0, ::symlink(outsideDir.c_str(), (I + "/config/x").c_str()));
    std::string err = instance();
    EXPECT_EQ("precious\n", readFile(outsideFile));
    EXPECT_EQ(0644u, ptest::modeOf(outsideFile));
    EXPECT_EQ(0755u, ptest::modeOf(outsideDir));
    EXPECT_EQ(0u, ptest::statOf(outsideDir).st_uid);
    // Both outcomes are accepted: an error that names the link, or a creation that replaced it
    // with a plain file. What must hold in either case is checked above.
    if (err != "<null>") {
        EXPECT_NE(std::string::npos, err.find(I + "/config/init.conf")) << err;
    } else {
        EXPECT_TRUE(S_ISREG(ptest::statOf(I + "/config/init.conf").st_mode));
    }
    // A link in a directory's place fails that step.
    ASSERT_EQ(0, ::rename((I + "/logs").c_str(), (base / "logs-away").c_str()));
    ASSERT_EQ(0, ::symlink(outsideDir.c_str(), (I + "/logs").c_str()));
    std::string linkErr = instance();
    EXPECT_EQ(0u, linkErr.find("ERR_MKDIR_FAILURE|" + I + "/logs|")) << linkErr;
    EXPECT_EQ(0u, ptest::statOf(outsideDir).st_uid);
}

TEST_F(Creation, OwnershipFailureRemovesOnlyWhatItMade) {
    if (!ptest::isRoot()) GTEST_SKIP() << "dropping to another account needs root";
    std::string parent = base / "shared";
    kxtest::makeDirs(parent, 0777);
    ::chmod(parent.c_str(), 0777);
    // Two missing levels, so the creation has to make both and, on failure, remove both.
    t.domainRoot = parent + "/new1/new2";
    // This account may make directories in the shared parent, but giving them to the service user
    // needs root, so the ownership step fails.
    auto res = ptest::inChild(ptest::kNobody, ptest::kNogroup, [&] { return admin(); });
    ASSERT_EQ(0, res.status);
    // The error names new1, the topmost directory the creation made, not the domain root below it.
    EXPECT_EQ("ERR_CHANGE_OWNER|" + parent + "/new1|Operation not permitted", res.out);
    EXPECT_TRUE(fileExists(parent));
    EXPECT_FALSE(fileExists(parent + "/new1"));
}

TEST_F(Creation, LongPathsAreRefusedWhole) {
    // Each name is under the system's limit of 255 and the whole path is under its 4096, so the
    // directories can really be made. The refusal below comes from the installer's own limit.
    std::string longD = D + "/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                        std::string(200, 'f') + "/" + std::string(200, 'g');
    kxtest::makeDirs(longD);
    t.domainRoot = longD;
    std::string err = instance();
    EXPECT_EQ("ERR_MKDIR_FAILURE|" + longD + "/inst1|File name too long", err);
    // A path cut to fit would have put the instance somewhere else; nothing is made at all.
    EXPECT_FALSE(fileExists(longD + "/inst1"));
    // This level does not exist yet, so the administration server would have to make it. It must
    // refuse before doing so.
    t.domainRoot = longD + "/" + std::string(200, 'h');
    err = admin();
    EXPECT_NE(std::string::npos, err.find("File name too long")) << err;
    EXPECT_FALSE(fileExists(t.domainRoot));
}

TEST_F(Creation, FullDiskAlwaysGivesAText) {
    if (!ptest::isRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
    // The filler takes this many KiB away beforehand, so each round runs out of space at a
    // different step of the creations.
    for (int fill : {0, 8, 24, 40, 56, 72}) {
        SCOPED_TRACE(fill);
        kxtest::TempDir mnt("cfull");
        ptest::TmpfsMount fs(mnt.path(), 96);
        ASSERT_TRUE(fs.ok());
        if (fill > 0) writeFile(mnt / "fill", std::string(fill * 1024, 'x'));
        t.domainRoot = mnt / "d";
        t.docRoot = mnt / "d/docs";
        std::string a = admin();
        // An instance is tried only after a complete administration server; otherwise the first
        // error is the one to examine.
        std::string i = a == "<null>" ? instance() : std::string("skipped");
        std::string err = a != "<null>" ? a : i;
        if (err == "<null>") continue;  // everything fitted
        // A key with its file: a path, or the short name a failed store registration gives.
        EXPECT_EQ(0u, err.find("ERR_")) << err;
        // "|/" marks an absolute path right after a bar. The listed keys are let through without
        // one.
        bool named = err.find("|/") != std::string::npos ||
                     err.find("ERR_CREATE_BACKUP|") == 0 || err.find("ERR_KEYFILE_BACKUP") == 0 ||
                     err.find("ERR_CREATE_BACKUP_TREE") == 0;
        EXPECT_TRUE(named) << err;
    }
}

}  // namespace
