// Request records, objects, virtual-server data and callbacks, late init,
// the stat cache and the error log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kxapi.h"
#include "kxtest.h"
#include "kxtestkit.h"

using kxtestkit::TestRequest;
using kxtestkit::TestSession;
using kxtestkit::TestVirtualServer;

TEST(Request, LineHeadersAndNumbers) {
    TestSession s("10.1.2.3");
    TestRequest t(s, "HEAD", "/a/b?x=1&y", {{"Host", "h"}, {"X-Dup", "1"}, {"X-Dup", "2"}}, "HTTP/1.0");
    Request* rq = t.rq();
    EXPECT_STREQ(INTpblock_findval("ip", s.sn()->client), "10.1.2.3");
    EXPECT_STREQ(INTpblock_findval("method", rq->reqpb), "HEAD");
    EXPECT_STREQ(INTpblock_findval("uri", rq->reqpb), "/a/b");
    EXPECT_STREQ(INTpblock_findval("query", rq->reqpb), "x=1&y");
    EXPECT_STREQ(INTpblock_findval("protocol", rq->reqpb), "HTTP/1.0");
    EXPECT_STREQ(INTpblock_findval("clf-request", rq->reqpb), "HEAD /a/b?x=1&y HTTP/1.0");
    EXPECT_STREQ(INTpblock_findval("host", rq->headers), "h");
    // The protocol version is held as a number, 100 for HTTP/1.0, and method number 0 stands for
    // HEAD.
    EXPECT_EQ(rq->protv_num, 100);
    EXPECT_EQ(rq->method_num, 0);
    std::vector<std::string> dups;
    // INTpblock_findval gives one value, so the repeated header is looked up by walking the hash
    // chains. The exact comparison with "x-dup" also shows that header names are stored in lower
    // case, and the result that equal names keep their order of arrival.
    for (int i = 0; i < rq->headers->hsize; ++i)
        for (pb_entry* e = rq->headers->ht[i]; e; e = e->next)
            if (std::string(e->param->name) == "x-dup") dups.push_back(e->param->value);
    EXPECT_EQ(dups, (std::vector<std::string>{"1", "2"}));
}

// Objects a function adds to the temporary set are freed with the request
// (the sanitizer build sees a leak otherwise).
TEST(Objects, TemporaryObjectsBelongToTheRequest) {
    TestSession s;
    TestRequest t(s, "GET", "/ping");
    pblock* name = INTpblock_create(3);
    INTpblock_nvinsert("ppath", "*", name);
    httpd_object* obj = INTobject_create(7, name);
    ASSERT_NE(obj, nullptr);
    pblock* dir = INTpblock_create(3);
    INTpblock_nvinsert("fn", "auth-ferrow", dir);
    INTpblock_nvinsert("Directive", "AddLog", dir);
    INTobject_add_directive(6, dir, nullptr, obj);
    // The temporary set may not exist yet; whoever adds the first object creates it.
    if (!t.rq()->tmpos) t.rq()->tmpos = INTobjset_create();
    INTobjset_add_object(obj, t.rq()->tmpos);
    // The object is now in both sets, yet it must be freed once, through tmpos. The test itself
    // frees none of what it creates.
    INTobjset_add_object(obj, t.rq()->os);
}

namespace {

// The callbacks log their calls here, and the tests compare the whole list, so a missing, repeated
// or misplaced call shows up.
std::vector<std::string> gEvents;
// INTvs_set_data receives the address of this variable and replaces the -1 with the slot it
// allocates.
int gSlot = -1;
int vsInit(VirtualServer* vs) {
    gEvents.push_back("init");
    // Static because the value is read back through the slot after vsInit has returned.
    static int data = 7;
    INTvs_set_data(vs, &gSlot, &data);
    return 0;
}
void vsDestroy(VirtualServer*) { gEvents.push_back("destroy"); }
int serviceFn(pblock*, Session*, Request*) { return 0; }
int dirInit(const directive* d, VirtualServer*) {
    gEvents.push_back(std::string("directive ") + INTpblock_findval("id", d->param));
    return 0;
}
// Returns the flag as its own result, so the value of callInit tells whether the flag was set
// during the call.
int lateProbe(pblock* pb, Session*, Request*) { return conf_is_late_init(pb) ? 1 : 0; }

}  // namespace

TEST(VirtualServers, SlotsAndCallbacksInOrder) {
    // This slot is allocated but not filled, so that reading it from a virtual server later must
    // give null.
    int fresh = INTvs_alloc_slot();
    EXPECT_GE(fresh, 0);
    EXPECT_NE(INTvs_alloc_slot(), fresh);
    // The callbacks are registered once and apply to both virtual servers below, not just to the
    // next one made.
    INTvs_register_cb(vsInit, vsDestroy);
    INTvs_directive_register_cb(serviceFn, dirInit, nullptr);
    pblock* pb = INTpblock_create(3);
    INTpblock_nvinsert("fn", "service-test", pb);
    INTpblock_nvinsert("id", "d1", pb);
    {
        // The inner block ends the virtual server's life and so triggers "destroy" before the list
        // is compared. The session and request are declared after it and therefore go first.
        TestVirtualServer vs("vs-a");
        ASSERT_EQ(vs.init(), 0);
        ASSERT_EQ(vs.addDirective(serviceFn, pb), 0);
        ASSERT_GE(gSlot, 0);
        EXPECT_EQ(*static_cast<int*>(INTvs_get_data(vs.vs(), gSlot)), 7);
        EXPECT_EQ(INTvs_get_data(vs.vs(), fresh), nullptr);
        TestSession s;
        TestRequest t(s, "GET", "/", {}, "HTTP/1.1", vs.vs());
        EXPECT_EQ(INTrequest_get_vs(t.rq()), vs.vs());
    }
    EXPECT_EQ(gEvents, (std::vector<std::string>{"init", "directive d1", "destroy"}));
    // Directives added before init() get their callback once, after the init callbacks.
    gEvents.clear();
    INTpblock_nvinsert("id", "d2", pb);
    // The block holds two "id" entries at this point. INTpblock_fr takes out the older "d1" and
    // hands it to the caller, who must free it, and "d2" remains for the callback to find.
    if (pb_param* old = INTpblock_fr("id", pb, 1)) INTparam_free(old);
    {
        TestVirtualServer vs("vs-b");
        ASSERT_EQ(vs.addDirective(serviceFn, pb), 0);
        // Without init() the directive is just remembered; its callback must not run before the
        // virtual server has been set up.
        EXPECT_TRUE(gEvents.empty());
        ASSERT_EQ(vs.init(), 0);
    }
    EXPECT_EQ(gEvents, (std::vector<std::string>{"init", "directive d2", "destroy"}));
    INTpblock_free(pb);
    EXPECT_EQ(INTvs_get_data(nullptr, 0), nullptr);
}

TEST(LateInit, FlagOnlyDuringTheLatePass) {
    pblock* pb = INTpblock_create(3);
    EXPECT_EQ(kxtestkit::callInit(lateProbe, pb, false), 0);
    EXPECT_EQ(kxtestkit::callInit(lateProbe, pb, true), 1);
    // callInit has to take the flag away again, or a later ordinary call with the same block would
    // look late.
    EXPECT_EQ(conf_is_late_init(pb), 0);
    INTpblock_free(pb);
}

TEST(StatPath, CachedPerRequestAndNullWhenMissing) {
    kxtest::TempDir d;
    kxtest::writeFile(d / "f", "12345");
    TestSession s;
    TestRequest t(s, "GET", "/");
    struct stat* st = INTrequest_stat_path((d / "f").c_str(), t.rq());
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->st_size, 5);
    // 0xF000 masks the file type out of the mode, and 0x8000 is a regular file. The directory
    // below must give another type.
    EXPECT_EQ(st->st_mode & 0xF000, 0x8000u);
    // The same pointer shows that the second call reuses the cached result. It belongs to the
    // request, so the test does not free it.
    EXPECT_EQ(INTrequest_stat_path((d / "f").c_str(), t.rq()), st);
    EXPECT_EQ(INTrequest_stat_path((d / "missing").c_str(), t.rq()), nullptr);
    struct stat* dir = INTrequest_stat_path(d.path().c_str(), t.rq());
    ASSERT_NE(dir, nullptr);
    EXPECT_NE(dir->st_mode & 0xF000, 0x8000u);
}

TEST(ErrorLog, LineWithDegreeSourceAndClient) {
    kxtest::TempDir d;
    ASSERT_TRUE(kxtestkit::logToFile(d / "errors"));
    TestSession s("192.0.2.7");
    // The line break in the message becomes a space, giving "backend b1 refused X", so one call
    // cannot produce two log lines. The session supplies the "for host" part, which calls with a
    // null session go without.
    INTlog_error(LOG_FAILURE, "service-ferrow", s.sn(), nullptr, "backend %s refused\nX", "b1");
    INTlog_error(LOG_VERBOSE, "service-ferrow", nullptr, nullptr, "hidden");
    kxtestkit::setLogVerbose(true);
    INTlog_error(LOG_VERBOSE, "init-ferrow", nullptr, nullptr, "shown %d", 6);
    // The setting outlives this test, so it is put back for those that follow.
    kxtestkit::setLogVerbose(false);
    std::string log = kxtest::readFile(d / "errors");
    EXPECT_NE(log.find("failure"), std::string::npos);
    EXPECT_NE(log.find("service-ferrow: for host 192.0.2.7: backend b1 refused X\n"), std::string::npos);
    EXPECT_EQ(log.find("hidden"), std::string::npos);
    EXPECT_NE(log.find("verbose"), std::string::npos);
    EXPECT_NE(log.find("init-ferrow: shown 6\n"), std::string::npos);
    int lines = 0;
    for (char c : log) lines += c == '\n';
    // Three calls were made and the verbose one before setLogVerbose(true) was dropped, which
    // leaves two lines.
    EXPECT_EQ(lines, 2);
}

TEST(Globals, VersionAndServerName) {
    kxtestkit::setServerName("host.example");
    EXPECT_STREQ(INTconf_getglobals()->Vserver_hostname, "host.example");
    EXPECT_STREQ(INTsystem_version(), "Lumetra-Web-Server/6.1");
    kxtestkit::setVersion("Tarnwell/5.0");
    EXPECT_STREQ(INTsystem_version(), "Tarnwell/5.0");
    // The version is shared by the whole process and also shows up in the Server header, so the
    // first value is restored.
    kxtestkit::setVersion("Lumetra-Web-Server/6.1");
}
