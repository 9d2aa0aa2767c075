// The functions a created instance names, in a real tesvadd instance: pfx2dir with its
// named object, unix-uri-clean, find-index, check-acl, and the 501 Service functions.
#include <gtest/gtest.h>

#include <string>

#include "kxinstance.h"
#include "kxtest.h"

namespace {

// Starts real server instances from configurations written by the tests, sends them raw HTTP
// requests over TCP and checks status lines, pages and the errors log. In one instance, path
// mapping, path checks and ACLs decide between 200 and 403; in the other, a Service function that
// is not offered must answer 501. Both tests stop their instance before they search its errors
// log.
std::string statusOf(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

// The path goes out exactly as given, so forms such as "/a//b" reach the server unchanged.
// "Connection: close" asks the server to end the connection after its response, and the zero
// length gives a PUT an explicit empty body.
std::string get(int port, const std::string& method, const std::string& path) {
    return kxtest::tcpExchange(port, method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n"
                                     "Connection: close\r\nContent-Length: 0\r\n\r\n");
}

TEST(StandIns, CreatedInstanceFunctions) {
    kxtest::TesvaddInstance inst("standin");
    inst.settings["ServerID"] = "inst1";
    inst.initLines = {"Init fn=stats-init", "Init fn=\"init-cgi\" cgistub-path=\"/none\""};
    inst.addDoc("index.html", "home\n");
    inst.addDoc("sub/home.html", "sub home\n");
    inst.addDoc("x.map", "map\n");
    kxtest::makeDirs(inst.dir() + "/icons");
    kxtest::writeFile(inst.dir() + "/icons/a.gif", "GIF");
    // The pfx2dir line stands ahead of document-root so that the icon prefix is tried before the
    // general mapping. Quoted and bare values and doubled spaces are mixed, so loading this text
    // also exercises the configuration parser.
    inst.objConf =
        "<Object name=\"default\">\n"
        "AuthTrans fn=\"match-browser\" browser=\"*MSIE*\" ssl-unclean-shutdown=\"true\"\n"
        "NameTrans fn=pfx2dir from=/ty-icons dir=\"" + inst.dir() + "/icons\" name=\"zq-internal\"\n"
        "NameTrans  fn=document-root root=\"$docroot\" \n"
        "PathCheck fn=unix-uri-clean\n"
        "PathCheck fn=\"check-acl\" acl=\"default\"\n"
        "PathCheck fn=find-pathinfo\n"
        "PathCheck fn=find-index index-names=\"index.html,home.html\"\n"
        "ObjectType fn=type-by-extension\n"
        "ObjectType fn=\"force-type\"  type=\"text/plain\"\n"
        "Service method=(GET|HEAD) type=brontal-internal/imagemap fn=imagemap\n"
        "Service method=(GET|HEAD|POST) type=*~brontal-internal/* fn=send-file\n"
        "Error fn=\"match-browser\"\n"
        "AddLog fn=flex-log name=\"access\"\n"
        "</Object>\n"
        "<Object name=\"zq-internal\">\nPathCheck fn=\"check-acl\" acl=\"zq-internal\"\n</Object>\n";
    inst.write();
    // The file name carries the ServerID set above, inst1. The "default" list lets anyone read but
    // grants write only to "all", so the PUT below, sent without credentials, must be refused.
    kxtest::writeFile(inst.configDir() + "/generated.inst1.acl",
                      "version 3.0;\nacl \"default\";\n"
                      "allow (read) user = \"anyone\";\nallow (write) user = \"all\";\n"
                      "acl \"zq-internal\";\ndeny (read) user = \"anyone\";\n");
    ASSERT_TRUE(inst.start()) << inst.stderrText() << inst.errorsLog();
    const int port = inst.port();

    EXPECT_EQ("HTTP/1.1 200 OK", statusOf(get(port, "GET", "/")));
    // sub/ holds no index.html, so find-index has to go on to its second name, home.html.
    std::string sub = get(port, "GET", "/sub/");
    EXPECT_EQ("HTTP/1.1 200 OK", statusOf(sub));
    EXPECT_NE(std::string::npos, sub.find("sub home"));
    EXPECT_EQ("HTTP/1.1 403 Forbidden", statusOf(get(port, "PUT", "/x")));
    EXPECT_EQ("HTTP/1.1 403 Forbidden", statusOf(get(port, "GET", "/a//b")));
    // index.html exists and "/" serves it, so this 403 comes from the form of the path and not
    // from a missing file.
    EXPECT_EQ("HTTP/1.1 403 Forbidden", statusOf(get(port, "GET", "/./index.html")));
    // The icons prefix maps into icons/ and adds the zq-internal object, whose ACL refuses.
    EXPECT_EQ("HTTP/1.1 403 Forbidden", statusOf(get(port, "GET", "/ty-icons/a.gif")));
    EXPECT_EQ(0, inst.stop());
    // The refusal must also leave a trace in the log, naming the function that made it.
    EXPECT_NE(std::string::npos, inst.errorsLog().find("check-acl")) << inst.errorsLog();
}

TEST(StandIns, ServiceFunctionsNotOfferedAnswer501) {
    kxtest::TesvaddInstance inst("standin501");
    inst.addDoc("index.html", "home\n");
    // force-type gives the request a type that no file extension has to supply. Neither Service
    // line restricts method or type, so the first one, imagemap, takes the request, and the texts
    // expected below name it rather than index-common.
    inst.objConf =
        "<Object name=\"default\">\n"
        "NameTrans fn=document-root root=\"$docroot\"\n"
        "ObjectType fn=force-type type=brontal-internal/cgi\n"
        "Service fn=imagemap\nService fn=index-common\n"
        "AddLog fn=flex-log name=\"access\"\n"
        "</Object>\n";
    ASSERT_TRUE(inst.start()) << inst.stderrText() << inst.errorsLog();
    const std::string r = get(inst.port(), "GET", "/index.html");
    EXPECT_EQ("HTTP/1.1 501 Not Implemented", statusOf(r));
    EXPECT_NE(std::string::npos, r.find("imagemap is not offered by this server")) << r;  // the page says so
    EXPECT_EQ(0, inst.stop());
    EXPECT_NE(std::string::npos, inst.errorsLog().find("imagemap is not offered")) << inst.errorsLog();
}

}  // namespace
