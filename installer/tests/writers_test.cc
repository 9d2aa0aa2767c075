// The configuration writers against golden texts written from the file tables: init.conf
// (instance and administration), the ACL files, the refusal page, the object files; their
// copies and registrations; a second creation; a full file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "provision_test_util.h"

namespace {

using kxtest::fileExists;
using kxtest::readFile;
using kxtest::writeFile;

// Pads with zeros to eight digits, so 255 becomes "000000ff"; the buffer has room for that and the
// ending NUL. The goldens use it for the hash in the TempDir name.
std::string hex8(unsigned int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// The goldens use this as plain text and not as a printf format, so its percent signs stand
// single. In the file each quote around the clf-request part has a backslash before it, which is
// why the literal needs three backslashes there.
const char kFlexLine[] =
    "Init fn=flex-init access=\"$accesslog\" format.access=\"%Ses->client.ip% - "
    "%Req->vars.auth-user% [%SYSDATE%] \\\"%Req->reqpb.clf-request%\\\" "
    "%Req->srvhdrs.clf-status% %Req->srvhdrs.content-length%\"\n";

// Both init.conf goldens contain these two lines after the flex-init line; just the server root in
// the library path varies.
std::string pluginLines(const std::string& R) {
    return "Init fn=\"load-modules\" shlib=\"" + R +
           "/lib/libj2eeplugin.so\" funcs=\"init-j2ee,ntrans-j2ee,service-j2ee,error-j2ee\" "
           "shlib_flags=\"(global|now)\"\nInit fn=\"init-j2ee\" LateInit=yes\n";
}

// One text serves for both ACL files of the instance, generated and genwork. The blank line after
// each acl block belongs to the compared text, the one at the very end included.
const char kInstanceAclGolden[] =
    "version 3.0;\n"
    "acl \"default\";\n"
    "authenticate (user, group) {\n"
    "  prompt = \"Corvane Application Server\";\n"
    "};\n"
    "allow (read, list, execute,info) user = \"anyone\";\n"
    "allow (write, delete) user = \"all\";\n"
    "\n"
    "acl \"zq-internal\";\n"
    "allow (read, list, execute,info) user = \"anyone\";\n"
    "deny (write, delete) user = \"anyone\";\n"
    "\n";

// A server root (probe bundles), a domain root with the instance and administration
// directories laid out, and a backups tree for each.
class Writers : public ::testing::Test {
protected:
    // The administration directory is made for the instance tests too, because create_brontal
    // takes language lines from the init.conf in it. No such file is written here, so by default
    // the instance gets no language lines.
    void SetUp() override {
        t.serverRoot = root.path();
        t.domainRoot = dom.path();
        I = dom / "inst1";
        A = dom / "admin-server";
        for (const std::string& d : {I, A}) kxtest::makeDirs(d + "/config/backup");
        t.docRoot = dom / "docs";
    }
    // The index is created only when it is missing, so a second tree on the same directory starts
    // from the records the first one left.
    ADM_bkTree* tree(const std::string& dir) {
        std::string index = dir + "/config/backup/backups.conf";
        if (!fileExists(index)) writeFile(index, "");
        return instADM_bk_initTree(root.path().c_str(), index.c_str(), 0);
    }
    // Builds the expected init.conf around the two parts that vary. Both are put in as they are,
    // so the caller supplies their line feeds; languages stands between "Security off" and
    // "RqThrottle" and is empty when nothing is copied. The TempDir name ends in the hash of the
    // domain root, not of the instance directory.
    std::string instanceInit(const std::string& dnsLine, const std::string& languages = "") {
        return "OrlenRoot " + root.path() + "\nServerID inst1\nServerName host.example\nPidLog " + I +
               "/logs/pid\nUser " + ptest::serviceUser() + "\n" + dnsLine + "Security off\n" + languages +
               "RqThrottle 128\nStackSize 131072\nTempDir /tmp/inst1-" +
               hex8(hashstring(dom.path().c_str())) + "\n\n" + kFlexLine + "Init fn=stats-init\n" +
               pluginLines(root.path());
    }

    ptest::ServerRoot root;
    kxtest::TempDir dom{"wdom"};
    ptest::HttpconfScope messages{root.path()};
    ptest::TestRecord t;
    std::string I, A;
};

// "nolog" gives the same "DNS on" line as "on"; what sets it apart is iponly=1 in the object file,
// which InstanceObjConfAndItsCopies checks. The three rounds share one instance directory, so the
// second and third also show that an existing init.conf is rewritten.
TEST_F(Writers, InstanceInitConfForEachDnsSetting) {
    const struct {
        const char* dns;
        const char* line;
    } cases[] = {{"off", "DNS off\n"}, {"on", "DNS on\n"}, {"nolog", "DNS on\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dns);
        t.dns = c.dns;
        ADM_bkTree* tr = tree(I);
        ASSERT_EQ("<null>", ptest::take(create_brontal(t.get(), tr)));
        EXPECT_EQ(0, instADM_bk_done(tr));
        EXPECT_EQ(instanceInit(c.line), readFile(I + "/config/init.conf"));
        EXPECT_EQ(readFile(I + "/config/init.conf"), readFile(I + "/config/backup/init.conf"));
        EXPECT_EQ(0600u, ptest::modeOf(I + "/config/init.conf"));
    }
}

TEST_F(Writers, LanguageLinesComeFromTheAdministrationInitConf) {
    // A piece holding two keywords is printed twice; a line without one is not copied.
    writeFile(A + "/config/init.conf",
              "ServerID admin-server\nClientLanguage fr\nAdminLanguage en\n"
              "X ClientLanguage AdminLanguage\nDefaultLanguage de");
    ADM_bkTree* tr = tree(I);
    ASSERT_EQ("<null>", ptest::take(create_brontal(t.get(), tr)));
    instADM_bk_done(tr);
    // The "X" line holds two of the three keywords and so appears twice. The last source line has
    // no line feed and gets none, so in the expected text RqThrottle follows directly behind
    // "DefaultLanguage de".
    EXPECT_EQ(instanceInit("DNS off\n", "ClientLanguage fr\nAdminLanguage en\n"
                                        "X ClientLanguage AdminLanguage\n"
                                        "X ClientLanguage AdminLanguage\nDefaultLanguage de"),
              readFile(I + "/config/init.conf"));
}

TEST_F(Writers, LanguageLinesAreCutIntoPiecesOf254) {
    // A long line is read in pieces of 254 characters; each piece is printed per keyword it
    // holds, so a cut piece joins the next line of the file.
    const std::string longLine = "ClientLanguage " + std::string(300, 'x') + "\n";
    // A NUL byte ends a piece as a C text: its keyword is not seen.
    writeFile(A + "/config/init.conf",
              longLine + std::string("ServerName a\0DefaultLanguage\n", 29) + "AdminLanguage de\n");
    ADM_bkTree* tr = tree(I);
    ASSERT_EQ("<null>", ptest::take(create_brontal(t.get(), tr)));
    instADM_bk_done(tr);
    // The long line has 316 characters: 15 for "ClientLanguage ", 300 x and the line feed. Its
    // first 254 hold the keyword and are printed; the other 62 hold none and are dropped, line
    // feed included. The length 29 given above keeps the text behind the NUL, which a plain
    // literal would lose.
    EXPECT_EQ(instanceInit("DNS off\n", longLine.substr(0, 254) + "AdminLanguage de\n"),
              readFile(I + "/config/init.conf"));
}

// Only a regular file is read: a FIFO, a device or a link in its place would block the
// creation for ever or copy another file's lines into the service user's init.conf.
TEST_F(Writers, LanguageSourceThatIsNoRegularFileCountsAsMissing) {
    const std::string src = A + "/config/init.conf";
    // This file holds a keyword line, so a writer that followed the link to it would betray itself
    // by an extra line in init.conf.
    writeFile(dom / "secret.conf", "ClientLanguage secret\n");
    // The last entry is a regular file, but with 19 plus 1048577 bytes it is larger than 1 MiB and
    // counts as missing too. A failing ASSERT inside a plant returns from that lambda only, which
    // is why the plants must return void.
    const std::vector<std::function<void()>> plants = {
        [&] { kxtest::makeDirs(src); },
        [&] { ASSERT_EQ(0, ::mkfifo(src.c_str(), 0600)); },
        [&] { ASSERT_EQ(0, ::symlink("/dev/zero", src.c_str())); },
        [&] { ASSERT_EQ(0, ::symlink((dom / "secret.conf").c_str(), src.c_str())); },
        [&] { writeFile(src, "ClientLanguage big\n" + std::string((1 << 20) + 1, '\n')); },
    };
    for (size_t i = 0; i < plants.size(); ++i) {
        SCOPED_TRACE(i);
        plants[i]();
        ADM_bkTree* tr = tree(I);
        ASSERT_EQ("<null>", ptest::take(create_brontal(t.get(), tr)));
        instADM_bk_done(tr);
        EXPECT_EQ(instanceInit("DNS off\n"), readFile(I + "/config/init.conf"));
        // For a link, rm removes the link and not what it points to, so secret.conf stays intact
        // and the place is free for the next plant.
        kxtest::run({"/bin/rm", "-rf", src});
    }
}

TEST_F(Writers, AclFilesAndRegistration) {
    ADM_bkTree* tr = tree(I);
    ASSERT_EQ("<null>", ptest::take(create_brontal(t.get(), tr)));
    ASSERT_EQ(0, instADM_bk_done(tr));
    // create_brontal writes the ACL files along with init.conf. The index record checked below
    // names genwork as the copy of generated, so this copy lies in config itself, while the copy
    // of init.conf lies in config/backup.
    EXPECT_EQ(kInstanceAclGolden, readFile(I + "/config/generated.inst1.acl"));
    EXPECT_EQ(kInstanceAclGolden, readFile(I + "/config/genwork.inst1.acl"));
    EXPECT_EQ(0600u, ptest::modeOf(I + "/config/genwork.inst1.acl"));
    std::string index = readFile(I + "/config/backup/backups.conf");
    EXPECT_NE(std::string::npos,
              index.find("inst1.acl:" + I + "/config/genwork.inst1.acl:1:"))
        << index;
    EXPECT_NE(std::string::npos, index.find(":" + I + "/config/generated.inst1.acl\n")) << index;

    // A second creation keeps edited ACL files and rewrites init.conf.
    writeFile(I + "/config/generated.inst1.acl", "edited\n");
    // The two files get different texts, so the checks below also show that neither is refreshed
    // from the other.
    writeFile(I + "/config/genwork.inst1.acl", "edited work\n");
    writeFile(I + "/config/init.conf", "old\n");
    tr = tree(I);
    ASSERT_EQ("<null>", ptest::take(create_brontal(t.get(), tr)));
    instADM_bk_done(tr);
    EXPECT_EQ("edited\n", readFile(I + "/config/generated.inst1.acl"));
    EXPECT_EQ("edited work\n", readFile(I + "/config/genwork.inst1.acl"));
    EXPECT_EQ(instanceInit("DNS off\n"), readFile(I + "/config/init.conf"));
}

TEST_F(Writers, AdministrationInitConfAclAndRefusalPage) {
    t.serverId = "admin-server";
    ADM_bkTree* tr = tree(A);
    ASSERT_EQ("<null>", ptest::take(create_admin_brontal(t.get(), tr)));
    ASSERT_EQ(0, instADM_bk_done(tr));
    const std::string R = root.path(), C = A + "/config";
    // Unlike the instance's file, this one starts with a #ServerRoot line, has AdminUsers,
    // RqThrottleMin and ThreadIncrement, lacks the stats-init line and ends in the init-cgi line.
    // It takes no language lines either.
    std::string golden = "#ServerRoot " + A + "\nOrlenRoot " + R +
                         "\nServerID admin-server\nServerName host.example\nPidLog " + A +
                         "/logs/pid\nUser " + ptest::serviceUser() + "\nAdminUsers " + A +
                         "/config/admpw\nDNS off\nSecurity off\nRqThrottleMin 8\nRqThrottle 32\n"
                         "ThreadIncrement 4\nStackSize 131072\nTempDir /tmp/admin-server-" +
                         hex8(hashstring(dom.path().c_str())) + "\n\n" + kFlexLine +
                         pluginLines(R) + "Init fn=\"init-cgi\" cgistub-path=\"" + R +
                         "/lib/Cgistub\"";
    EXPECT_EQ(golden, readFile(C + "/init.conf"));  // no final line feed
    EXPECT_EQ(golden, readFile(C + "/backup/init.conf"));
    // The deny line refers to admin-denymsg.html by its full path; the page itself is written by
    // the separate call to create_admin_denymsg below.
    std::string acl = "version 3.0;\nacl \"admin-defaults\";\nauthenticate(user, group)  {\n"
                      "    method=\"basic\";\n    database=\"default\";\n};\n"
                      "deny with file=\"" + C + "/admin-denymsg.html\";\n"
                      "allow absolute (all) user=\"admin\";\n\nallow (all) user=\"*\";\n\n";
    EXPECT_EQ(acl, readFile(C + "/generated.admin-server.acl"));
    EXPECT_EQ(acl, readFile(C + "/genwork.admin-server.acl"));

    // This writer takes just a path, with no record and no backups tree, so there is nothing to
    // register the page in.
    ASSERT_EQ("<null>", ptest::take(create_admin_denymsg((C + "/admin-denymsg.html").c_str())));
    EXPECT_EQ("<HTML>\n<BODY bgcolor=#C0C0C0 link=\"#0000EE\" vlink=\"#551A8B\" alink=\"FF0000\">\n"
              "<div align=center>\n<HR>\n<FONT size=+2>Permission Denied</FONT>\n<HR>\n</div>\n\n"
              "<p>You do not have permission to access this part of the admin server.</p>\n"
              "</BODY>\n",
              readFile(C + "/admin-denymsg.html"));
    // A page that cannot be opened is skipped silently.
    EXPECT_EQ("<null>", ptest::take(create_admin_denymsg((dom / "missing/x.html").c_str())));
}

// The extra text goes directly behind name="access", so the caller passes its own leading blank,
// as in " iponly=1". Names with a dollar sign, such as $docroot, are literal text in the file and
// are not replaced during the creation.
std::string instanceObj(const std::string& R, const char* addlogExtra) {
    return std::string("\n<Object name=\"default\">\n") +
           "AuthTrans fn=\"match-browser\" browser=\"*MSIE*\" ssl-unclean-shutdown=\"true\"\n"
           "NameTrans fn=\"ntrans-j2ee\" name=\"j2ee\"\n"
           "NameTrans fn=pfx2dir from=/ty-icons dir=\"" + R + "/lib/icons\" name=\"zq-internal\"\n"
           "NameTrans fn=document-root root=\"$docroot\"\n"
           "PathCheck fn=unix-uri-clean\n"
           "PathCheck fn=\"check-acl\" acl=\"default\"\n"
           "PathCheck fn=find-pathinfo\n"
           "PathCheck fn=find-index index-names=\"index.html,home.html\"\n"
           "ObjectType fn=type-by-extension\n"
           "ObjectType fn=force-type type=text/plain\n"
           "Service method=(GET|HEAD) type=brontal-internal/imagemap fn=imagemap\n"
           "Service method=(GET|HEAD) type=brontal-internal/directory fn=index-common\n"
           "Service method=(GET|HEAD|POST) type=*~brontal-internal/* fn=send-file\n"
           "Error fn=\"error-j2ee\"\n"
           "AddLog fn=flex-log name=\"access\"" + addlogExtra + "\n"
           "</Object>\n\n"
           "<Object name=\"j2ee\">\nObjectType fn=force-type type=text/html\n"
           "Service fn=\"service-j2ee\" method=\"*\" \n</Object>\n\n"
           "<Object name=\"cgi\">\n"
           "ObjectType fn=force-type type=brontal-internal/cgi\n"
           "Service fn=send-cgi user=\"$user\" group=\"$group\" chroot=\"$chroot\" dir=\"$dir\" "
           "nice=\"$nice\"\n"
           "</Object>\n\n"
           "<Object name=\"zq-internal\">\nPathCheck fn=\"check-acl\" acl=\"zq-internal\"\n"
           "</Object>\n\n";
}

TEST_F(Writers, InstanceObjConfAndItsCopies) {
    for (const char* dns : {"off", "nolog"}) {
        SCOPED_TRACE(dns);
        t.dns = dns;
        ADM_bkTree* tr = tree(I);
        ASSERT_EQ("<null>", ptest::take(create_obj(t.get(), tr)));
        ASSERT_EQ(0, instADM_bk_done(tr));
        std::string golden = instanceObj(root.path(), std::string(dns) == "nolog" ? " iponly=1" : "");
        // One creation leaves the same text in four places: obj.conf, the copy named after the
        // instance, and a backup of each. The second round must rewrite all four, because its
        // AddLog line differs.
        for (const char* f : {"obj.conf", "inst1-obj.conf", "backup/obj.conf", "backup/inst1-obj.conf"}) {
            EXPECT_EQ(golden, readFile(I + "/config/" + f)) << f;
        }
        std::string index = readFile(I + "/config/backup/backups.conf");
        EXPECT_NE(std::string::npos, index.find("obj.conf:" + I + "/config/backup/obj.conf:1:"));
        EXPECT_NE(std::string::npos,
                  index.find("inst1-obj.conf:" + I + "/config/backup/inst1-obj.conf:1:"));
        EXPECT_NE(std::string::npos, index.find(":" + I + "/config/inst1-obj.conf\n"));
    }
}

TEST_F(Writers, AdministrationObjectFiles) {
    t.serverId = "admin-server";
    ADM_bkTree* tr = tree(A);
    ASSERT_EQ("<null>", ptest::take(create_admin_obj(t.get(), tr)));
    instADM_bk_done(tr);
    std::string golden =
        "\n<Object name=\"default\">\n"
        "AuthTrans fn=\"match-browser\" browser=\"*MSIE*\" ssl-unclean-shutdown=\"true\"\n"
        "NameTrans fn=\"ntrans-j2ee\" name=\"j2ee\"\n"
        "NameTrans fn=\"admin-uri2path\" root=\"/admin\"\n"
        "PathCheck fn=\"admin-check-admpw\" admpwfile=\"" + A + "/config/admpw\" admdns=\"" +
        kAdminHostPattern + "\" admip=\"*\" final=true\n"
        "PathCheck fn=find-pathinfo\nPathCheck fn=\"unix-uri-clean\"\n"
        "PathCheck fn=find-index index-names=\"index.html\"\n"
        "ObjectType fn=\"type-by-extension\"\n"
        "ObjectType fn=\"force-type\"  type=\"brontal-internal/cgi\"\n"
        "Service fn=\"send-cgi\" type=\"brontal-internal/cgi\"\n"
        "Service fn=\"imagemap\" method=\"GET\" type=\"brontal-internal/imagemap\"\n"
        "Service fn=\"send-file\" method=\"GET\"\n"
        "Error fn=\"error-j2ee\"\n"
        "Error fn=\"admin-error\" reason=\"server error\"\n"
        "AddLog fn=\"flex-log\" name=\"access\"\n</Object>\n\n"
        "<Object name=\"j2ee\">\nObjectType fn=force-type type=text/html\n"
        "Service fn=\"service-j2ee\" method=\"*\" \n</Object>\n\n"
        "<Object name=\"zq-internal\">\nPathCheck fn=\"check-acl\" acl=\"zq-internal\"\n</Object>\n\n";
    EXPECT_EQ(golden, readFile(A + "/config/obj.conf"));
    EXPECT_EQ(golden, readFile(A + "/config/backup/obj.conf"));
    // The golden above is built with this same constant and would follow any change to it; this
    // check pins the text itself.
    EXPECT_STREQ("(localhost|*.localhost)", kAdminHostPattern);

    const std::string R = root.path();
    // This part is common to both forms of the userclass file. It closes the default object, which
    // each case opens in front of it.
    const std::string tail =
        "NameTrans fn=\"document-root\" root=\"" + R + "/bin/https/webapps/user-app\"\n"
        "PathCheck fn=find-pathinfo\nPathCheck fn=\"unix-uri-clean\"\n"
        "ObjectType fn=\"type-by-extension\"\n"
        "ObjectType fn=\"force-type\"  type=\"brontal-internal/cgi\"\n"
        "Service fn=\"send-cgi\" type=\"brontal-internal/cgi\"\n"
        "Service fn=\"imagemap\" method=\"GET\" type=\"brontal-internal/imagemap\"\n"
        "Service fn=\"send-file\" method=\"GET\"\n"
        "Error fn=\"admin-error\" reason=\"server error\"\n"
        "AddLog fn=\"flex-log\" name=\"access\"\n</Object>\n\n";
    // With both flags 0 the file has just the document root part. With the installing flag set it
    // also gets the icons directory, the match-browser and ntrans-j2ee lines and a j2ee object.
    // The installed flag alone must give that same longer text, which the empty golden stands for.
    const struct {
        int installing, installed;
        std::string golden;
    } cases[] = {
        {0, 0, "\n<Object name=\"default\">\n" + tail},
        {1, 0,
         "\n<Object name=\"default\">\nNameTrans fn=\"pfx2dir\" from=\"/icons\" dir=\"" + R +
             "/bin/https/user/icons\"\n"
             "AuthTrans fn=\"match-browser\" browser=\"*MSIE*\" ssl-unclean-shutdown=\"true\"\n"
             "NameTrans fn=\"ntrans-j2ee\" name=\"j2ee\"\n" + tail +
             "<Object name=\"j2ee\">\nObjectType fn=force-type type=text/html\n"
             "Service fn=\"service-j2ee\"\n</Object>\n\n"},
        {0, 1, ""},
    };
    for (const auto& c : cases) {
        server_config_s* r = t.get();
        r->installing_pkgs[3] = c.installing;
        r->installed_pkgs[3] = c.installed;
        // The tree of the round before was ended by instADM_bk_done, so each round starts a new
        // one.
        tr = tree(A);
        ASSERT_EQ("<null>", ptest::take(create_userclass_obj(r, tr)));
        instADM_bk_done(tr);
        const std::string& golden = c.golden.empty() ? cases[1].golden : c.golden;
        EXPECT_EQ(golden, readFile(A + "/config/userclass.obj.conf"));
        EXPECT_EQ(golden, readFile(A + "/config/backup/userclass.obj.conf"));
    }
}

TEST_F(Writers, LinkInTheTargetsPlaceIsRefused) {
    std::string outside = dom / "outside";
    writeFile(outside, "keep\n");
    // The link is in place before the creation starts. A writer that followed it would overwrite a
    // file outside the instance; the expected text is the system's message for ELOOP, and the
    // unchanged "keep" shows that nothing went through.
    ASSERT_EQ(0, symlink(outside.c_str(), (I + "/config/init.conf").c_str()));
    ADM_bkTree* tr = tree(I);
    EXPECT_EQ("ERR_FILE_WRITE|" + I + "/config/init.conf|Too many levels of symbolic links",
              ptest::take(create_brontal(t.get(), tr)));
    instADM_bk_done(tr);
    EXPECT_EQ("keep\n", readFile(outside));
}

TEST(WritersFullDisk, NoSpaceIsReportedAndNoPartialAclStays) {
    if (!ptest::isRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
    ptest::ServerRoot root;
    ptest::HttpconfScope messages(root.path());
    ptest::TmpfsInstance full(root.path(), 16);
    ASSERT_TRUE(full.ok());
    const std::string& I = full.I;
    // Fill the file system, leaving less than one block.
    {
        std::string big(4096, 'x');
        FILE* f = std::fopen((full.mnt / "fill").c_str(), "w");
        ASSERT_NE(nullptr, f);
        // Flushing after each chunk of 4096 bytes brings the error out at the chunk that no longer
        // fits, instead of leaving it in the stdio buffer until fclose. A failure of either call
        // ends the loop.
        while (std::fwrite(big.data(), 1, big.size(), f) == big.size() && std::fflush(f) == 0) {
        }
        std::fclose(f);
    }
    ADM_bkTree* tr = full.tree();
    ASSERT_NE(nullptr, tr);
    std::string err = ptest::take(create_brontal(full.t.get(), tr));
    instADM_bk_done(tr);
    // The message must start with the write error, but the test leaves open which file ran out of
    // space first.
    EXPECT_EQ(0u, err.find("ERR_FILE_WRITE|")) << err;
    EXPECT_NE(std::string::npos, err.find("|No space left on device")) << err;
    EXPECT_FALSE(fileExists(I + "/config/generated.inst1.acl"));
    EXPECT_FALSE(fileExists(I + "/config/genwork.inst1.acl"));
    auto ls = kxtest::run({"/bin/ls", "-A", I + "/config"});
    // Temporary files must be gone as well after the failure, so no name in the config directory
    // may contain ".tmp".
    EXPECT_EQ(std::string::npos, ls.out.find(".tmp")) << ls.out;
}

}  // namespace
