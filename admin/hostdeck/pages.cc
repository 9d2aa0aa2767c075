// The four pages of the navigation programs.
//
// Texts that come from the request (vsid, the requested program and its
// parameters) or from configuration (ids, labels) are escaped for the place
// they are printed in: URL parts with INTutil_uri_escape, HTML attributes and
// texts with htmlEscape, JavaScript strings with jsStringEscape.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "adm.h"
#include "buttons.h"
#include "catlist.h"
#include "deck.h"
#include "escape.h"
#include "frame.h"
#include "kxapi.h"
#include "serverxml.h"

namespace {

using admin::htmlEscape;
using admin::jsStringEscape;

// Gives "" for an unset variable, because building a std::string from a null pointer is undefined.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// An instance or class name as the pages use it: one that addresses no
// directory (empty, "." or "..", or holding '/') reads as unset.
const char* usableName(const char* name) {
    // The null test must come first, as the other tests read the text. Only the exact names "."
    // and ".." are refused, so "..a" passes. The result is the caller's own pointer, not a copy,
    // and lives as long as the text it was given.
    if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strchr(name, '/'))
        return nullptr;
    return name;
}

// SERVER_NAMES or CLASS_NAME under that rule; NULL when unset or unusable.
const char* nameEnv(const char* var) { return usableName(std::getenv(var)); }

std::string text(const char* s) { return s ? s : ""; }

// An option link longer than this is left out of the options page.
const size_t kMaxOptionLink = 255;

// The escaped block is copied into a string and then released, so callers own nothing. A null
// result from the escaper reads as "".
std::string uriEscape(const std::string& text) {
    char* e = INTutil_uri_escape(nullptr, text.c_str());
    std::string out = e ? e : "";
    INTsystem_free(e);
    return out;
}

// vsid of the query (hostdeck only); "" when absent.
std::string readVsid(const Deck& d, const char* query) {
    if (!d.perServer || !query) return "";
    // The parser takes a writable buffer, so it gets a copy and the query itself stays untouched.
    // The value is turned into a std::string before that copy goes away.
    std::string copy(query);
    get_begin(copy.data());
    const char* v = get_cgi_var("vsid", nullptr, nullptr);
    return v ? v : "";
}

// The list file's categories; a missing file or an empty result ends the page.
catstruct** readCategories(const Deck& d) {
    // Callers may use cats[0] without a test, because both ways of having no category end the
    // process here. A missing file ends with status 1, an empty result with status 0.
    FILE* f = std::fopen(d.listFile, "r");
    if (!f) {
        std::fputs("Error: could not open index.lst file.<p>\n", stdout);
        admin::endProcess(1);
    }
    // An unset variable gives NULL, which makes read_catlist take every option. With an
    // expression, categories that keep no option are dropped, so an empty list means that nothing
    // matched.
    const char* perms = std::getenv("PROGRAM_PERMISSIONS");
    catstruct** cats = read_catlist(f, perms);
    std::fclose(f);
    if (!cats || !cats[0]) {
        std::fputs("\n<hr><FONT size=+1><center>No programs found</center></FONT><hr>\n", stdout);
        std::fputs("<p align=center>Did not find any programs that matched your permissions.</p>\n", stdout);
        admin::endProcess(0);
    }
    return cats;
}

// The product title of servers.lst for the instance's abbreviation.
std::string pageTitle(const Deck& d) {
    const char* sn = nameEnv("SERVER_NAMES");
    char** prefixes = nullptr;
    char** titles = nullptr;
    read_server_lst(&prefixes, &titles);
    if (sn && prefixes && titles) {
        // The abbreviation is the part of the instance name before its first '-': "abc-host" gives
        // "abc", which is looked up in the prefixes. The two lists run in parallel, and the loop
        // stops at the first NULL in either. A name without '-' or without a match gets the deck's
        // default title.
        const char* dash = std::strchr(sn, '-');
        if (dash) {
            std::string abbr(sn, static_cast<size_t>(dash - sn));
            for (int i = 0; prefixes[i] && titles[i]; ++i)
                if (abbr == prefixes[i]) return titles[i];
        }
    }
    return d.defaultTitle;
}

// The text after the first '+' that follows the keyword, or nothing.
bool plusPart(const char* query, size_t keywordLength, std::string& rest) {
    // Only the position of the '+' is tested, not the keyword in front of it. With length 7,
    // "options+gen+prog" gives "gen+prog", and "options+" gives an empty rest but still true. On
    // false the caller's rest is left as it was.
    if (std::strlen(query) <= keywordLength || query[keywordLength] != '+') return false;
    rest = query + keywordLength + 1;
    return true;
}

}  // namespace

void indexPage(const Deck& d, const char* query) {
    // Read before the first output, since a missing or empty list ends the process with a message
    // of its own.
    catstruct** cats = readCategories(d);
    std::string suffix;
    // The suffix keeps its '+': "abcde+x" gives "+x", which is appended to the tabs frame's query
    // below.
    if (query && std::strlen(query) > 5 && query[5] == '+') suffix = query + 5;
    const std::string vsid = uriEscape(readVsid(d, query));
    const std::string self = d.self;
    std::printf("<HTML>\n<HEAD>\n<TITLE>%s</TITLE>\n", htmlEscape(pageTitle(d)).c_str());
    // The current tab and tab set live in the top window because the tabs frame reloads itself to
    // redraw, and a variable of its own would be lost each time. They are set here, before the
    // frames load.
    std::fputs(R"js(<SCRIPT LANGUAGE="JavaScript">
top.curTab = 0;
top.tabSet = 1;
var agent = navigator.userAgent.toLowerCase();
top.isWindows = (agent.indexOf("win") != -1 || agent.indexOf("16bit") != -1) ? 1 : 0;
top.isIE = (agent.indexOf("msie") != -1);
</SCRIPT>
</HEAD>
)js", stdout);
    std::string tabs = self + "?tabs" + uriEscape(suffix);
    // The first category is opened at the start, which matches curTab 0. The separators are
    // written as %2b and %26, as in the tabs frame's openTab. For the id "gen" and the vsid "s1"
    // this gives the deck's name followed by "?options%2bgen%26vsid=s1".
    std::string options = self + "?options%2b" + uriEscape(cats[0]->id);
    std::string content = self + "?msgs";
    if (d.perServer) {
        tabs += "&vsid=" + vsid;
        options += "%26vsid=" + vsid;
        content += "%26vsid=" + vsid;
    }
    std::printf(R"html(<FRAMESET ROWS="110,*" FRAMEBORDER="no" BORDER=0 FRAMESPACING=0>
  <FRAME NAME="tabs" SRC="%s" SCROLLING="no" NORESIZE MARGINWIDTH=0 MARGINHEIGHT=0>
  <FRAMESET COLS="165,*" FRAMEBORDER="no" BORDER=0 FRAMESPACING=0>
    <FRAME NAME="options" SRC="%s" MARGINWIDTH=16 MARGINHEIGHT=16>
    <FRAME NAME="content" SRC="%s" MARGINWIDTH=16 MARGINHEIGHT=16>
  </FRAMESET>
</FRAMESET>
</HTML>
)html",
                htmlEscape(tabs).c_str(), htmlEscape(options).c_str(), htmlEscape(content).c_str());
    admin::endProcess(0);
}

void tabsFrame(const Deck& d, const char* query) {
    const std::string vsid = readVsid(d, query);
    listServers();
    catstruct** cats = readCategories(d);
    const size_t ncats = catlist_count(cats);
    const std::string sn = text(nameEnv("SERVER_NAMES"));
    const std::string cls = text(nameEnv("CLASS_NAME"));
    admin::ServerXml xml = admin::readServerXml(admin::serverXmlPath(std::getenv("ORLEN_ROOT"), nameEnv("SERVER_NAMES")));
    // The selector offers what this deck moves between: the servers of the current class in a
    // per-server deck, otherwise the classes themselves.
    std::vector<std::string> ids = d.perServer ? admin::serverIds(xml, nameEnv("CLASS_NAME"), 1024)
                                               : admin::classIds(xml, 512);

    // This is a piece of JavaScript source, not a URL: openTab receives it after "link" as a
    // further string to add. The text is escaped for the URL first and for the JavaScript string
    // second. In the other deck it is empty and the expression ends at link.
    std::string openTabTail = d.perServer ? " + \"%26vsid=" + jsStringEscape(uriEscape(vsid)) + " \"" : "";
    std::printf(R"js(<HTML>
<HEAD>
<TITLE>Tab Frame</TITLE>
<SCRIPT LANGUAGE="JavaScript">
function changeServer(select) {
  parent.location = select.options[select.selectedIndex].value;
}
function openTab(id, link) {
  parent.options.location = "%s?options%%2b" + link%s;
  parent.curTab = id;
}
)js",
                d.self, openTabTail.c_str());
    // tabArray is global so that the tabs' click handlers can read it.
    std::fputs("var tabArray;\nfunction printTabs() {\n  tabArray = new Array();\n", stdout);
    // Slot 1 holds the label and slot 2 the category id. The array index equals the category's
    // place in the list, which is also the number kept in curTab.
    for (size_t i = 0; i < ncats; ++i)
        std::printf("  tabArray[%zu] = new Array(3);\n  tabArray[%zu][1] = \"%s\";\n  tabArray[%zu][2] = \"%s\";\n", i, i,
                    jsStringEscape(cats[i]->label).c_str(), i, jsStringEscape(cats[i]->id).c_str());
    std::printf("  var tabs = %zu;\n  var endTab = %zu;\n", ncats, ncats);
    // Tab widths are estimates: "A &amp; B" has 9 characters, counts as 5 because the entity shows
    // as one, and gives 5 * 11 + 10 = 65 on Windows. The loop lays out the sets from the first one
    // up to tabSet, each starting where the last ended. With 200 pixels and four tabs of 65, the
    // fourth does not fit, and 195 + 30 exceeds 200, so one more is given up for the arrow: set 1
    // shows tabs 0 and 1, set 2 starts at 2. A set takes at least one tab, so an overwide tab
    // cannot stall the loop.
    std::fputs(R"js(  var multiplier = top.isWindows ? 11 : 8;
  var avail = top.isIE ? document.body.clientWidth : window.innerWidth;
  function tabWidth(i) {
    var n = tabArray[i][1].length;
    if (tabArray[i][1].indexOf(" &amp;") != -1) n -= 4;
    return n * multiplier + 10;
  }
  var start = 0, end = endTab;
  for (var set = 1; set <= parent.tabSet; set++) {
    if (set > 1) start = end;
    if (start >= endTab) { start = end = endTab; break; }
    var used = 0;
    end = endTab;
    for (var i = start; i < endTab; i++) {
      if (used + tabWidth(i) > avail) {
        end = (used + 30 > avail && i - 1 > start) ? i - 1 : i;
        if (end <= start) end = start + 1;
        break;
      }
      used += tabWidth(i);
    }
  }
  var html = '<TABLE BORDER=0 CELLSPACING=0 CELLPADDING=0><TR>';
  if (start > 0)
    html += '<TD><A HREF="javascript:void(0)" onClick="parent.tabSet--; location.reload(); return false;"'
         + ' onMouseOver="window.status=\'Back\'; return true;"><IMG SRC="../icons/prev.gif" BORDER=0 ALT="Back"></A></TD>';
  for (var t = start; t < end; t++) {
    if (t == parent.curTab) {
      html += '<TD><IMG SRC="../icons/lgLeftTab.gif" WIDTH=13 HEIGHT=22 BORDER=0></TD>'
           + '<TD BGCOLOR="#cccccc" NOWRAP><FONT COLOR="black"><B>' + tabArray[t][1] + '</B></FONT></TD>'
           + '<TD><IMG SRC="../icons/lgRightTab.gif" WIDTH=13 HEIGHT=22 BORDER=0></TD>';
    } else {
      html += '<TD><IMG SRC="../icons/dgLeftTab.gif" WIDTH=13 HEIGHT=22 BORDER=0></TD>'
           + '<TD BGCOLOR="#999999" NOWRAP><A HREF="javascript:void(0)" onClick="openTab(' + t
           + ', tabArray[' + t + '][2]); location.reload(); return false;" STYLE="text-decoration:none">'
           + '<FONT COLOR="white"><B>' + tabArray[t][1] + '</B></FONT></A></TD>'
           + '<TD><IMG SRC="../icons/dgRightTab.gif" WIDTH=13 HEIGHT=22 BORDER=0></TD>';
    }
  }
  if (end < endTab)
    html += '<TD><A HREF="javascript:void(0)" onClick="parent.tabSet++; location.reload(); return false;"'
         + ' onMouseOver="window.status=\'More\'; return true;"><IMG SRC="../icons/next.gif" BORDER=0 ALT="More"></A></TD>';
  html += '</TR></TABLE>';
  document.write(html);
}
window.onresize = function() { parent.tabSet = 1; location.reload(); };
</SCRIPT>
</HEAD>
)js", stdout);
    std::fputs(R"html(<BODY BGCOLOR="#666699" TEXT="white" LINK="white" VLINK="white" MARGINWIDTH=0 MARGINHEIGHT=0>
<FORM NAME="nav">
<TABLE WIDTH="100%" BORDER=0 CELLSPACING=0 CELLPADDING=2>
<TR BGCOLOR="#666699">
 <TD NOWRAP><FONT FACE="PrimaSans BT, Verdana, sans-serif" COLOR="white"><B>Corvane<SUP><SMALL>TM</SMALL></SUP> Application Server</B> Release 1.0</FONT></TD>
 <TD ALIGN="right" NOWRAP>
)html", stdout);
    std::printf("  <INPUT TYPE=\"button\" NAME=\"sInst\" VALUE=\"%s\" onClick=\"top.location='../bin/index';\">\n",
                htmlEscape(sn).c_str());
    if (d.perServer)
        std::printf("  <INPUT TYPE=\"button\" NAME=\"covs\" VALUE=\"%s\" onClick=\"top.location='groupdeck';\">\n",
                    htmlEscape(cls).c_str());
    std::fputs("  <SELECT NAME=\"servSelect\" onChange=\"changeServer(this)\">\n", stdout);
    for (const auto& id : ids) {
        // The value is the address that changeServer loads into the parent window, so a choice
        // rebuilds the whole frameset. For the class "web" and the server "s1" it is
        // "../class-web/hostdeck?vsid=s1"; the other deck gives "../class-web/groupdeck".
        std::string value = d.perServer ? "../class-" + uriEscape(cls) + "/hostdeck?vsid=" + uriEscape(id)
                                        : "../class-" + uriEscape(id) + "/groupdeck";
        // Compared before escaping, since vsid and cls are held in plain form too.
        bool selected = d.perServer ? id == vsid : id == cls;
        std::printf("   <OPTION VALUE=\"%s\"%s>%s\n", htmlEscape(value).c_str(), selected ? " SELECTED" : "",
                    htmlEscape(id).c_str());
    }
    std::fputs("  </SELECT>\n </TD>\n</TR>\n<TR>\n", stdout);
    std::printf(" <TD NOWRAP><FONT FACE=\"PrimaSans BT, Verdana, sans-serif\" COLOR=\"white\" SIZE=+1><B>%s</B></FONT></TD>\n"
                " <TD ALIGN=\"right\">\n",
                d.defaultTitle);
    print_flat_button("Apply", "commit", "content", 0);
    // printTabs is called inside the table cell because document.write puts its output where the
    // script runs. It may also read document.body, which does not exist while the head is being
    // parsed.
    std::fputs(" </TD>\n</TR>\n<TR>\n <TD COLSPAN=2>\n<SCRIPT LANGUAGE=\"JavaScript\">printTabs();</SCRIPT>\n"
               " </TD>\n</TR>\n</TABLE>\n</FORM>\n</BODY>\n</HTML>\n",
               stdout);
    admin::endProcess(0);
}

void optionsFrame(const Deck& d, const char* query) {
    std::string vsid = readVsid(d, query);
    std::string q(query);
    if (d.perServer) {
        size_t p;
        // The vsid must leave q, or it would be taken as part of the program text.
        // "options+gen+prog?a=1&vsid=s1" is cut at the '&' and keeps the vsid read above.
        if ((p = q.find("&vsid=")) != std::string::npos) {
            q.resize(p);
        } else if ((p = q.find("?vsid=")) != std::string::npos) {
            // Here the vsid is the program's only parameter, so its value is taken from the text
            // itself: "options+gen+prog?vsid=s1" gives "s1" and leaves "options+gen+prog". The 6
            // is the length of "?vsid=".
            vsid = q.substr(p + 6);
            q.resize(p);
        } else if ((p = q.find("vsid=")) != std::string::npos) {
            q.resize(p);
        }
    }
    catstruct** cats = readCategories(d);
    // The first category stands in when the query names none or an unknown one.
    const catstruct* cat = cats[0];
    bool requested = false;
    std::string want;
    std::string rest;
    if (plusPart(q.c_str(), 7, rest)) {
        // Only the first '+' separates: "gen+prog?a=1+2" gives the id "gen" and the program
        // "prog?a=1+2". A '+' with nothing after it still counts as a request, so the first option
        // is not chosen in its place.
        size_t plus = rest.find('+');
        std::string id = rest.substr(0, plus);
        for (catstruct** c = cats; *c; ++c) {
            if (id == (*c)->id) {
                cat = *c;
                break;
            }
        }
        if (plus != std::string::npos) {
            requested = true;
            want = rest.substr(plus + 1);
        }
    }

    struct Shown {
        std::string program, label, link;
    };
    std::vector<Shown> shown;
    for (char** opt = cat->options; *opt; ++opt) {
        const std::string o = *opt;
        // The first comma ends the program, and later commas belong to the label. Options without
        // one can arrive when no permission expression is set, and they are skipped.
        size_t comma = o.find(',');
        if (comma == std::string::npos) continue;
        std::string prog = o.substr(0, comma);
        // The vsid joins the program with '&' when it already has parameters and with '?'
        // otherwise: "prog?a=1" becomes "prog?a=1&vsid=s1". The cuts at the top of this function
        // take it off again when the link is followed.
        std::string tail = d.perServer ? prog + (prog.find('?') != std::string::npos ? "&" : "?") + "vsid=" + vsid : prog;
        std::string link = std::string(d.self) + "?options%2b" + uriEscape(cat->id) + "%2b" + uriEscape(tail);
        // The length is measured after URL escaping, so a text full of escaped characters reaches
        // the limit sooner. A link of exactly 255 characters is kept.
        if (link.size() <= kMaxOptionLink) shown.push_back({prog, o.substr(comma + 1), link});
    }
    // The exact program text wins; else the one equal to it without its parameters.
    int selected = -1;
    std::string carried;
    if (!requested) {
        // The index counts the links that are shown, not the category's options, so a skipped
        // option cannot be selected. With no links it stays -1 and no button is pressed.
        selected = shown.empty() ? -1 : 0;
    } else {
        for (size_t i = 0; i < shown.size() && selected < 0; ++i)
            if (shown[i].program == want) selected = static_cast<int>(i);
        size_t qm = want.find('?');
        if (selected < 0 && qm != std::string::npos) {
            // A request such as "prog?x=2" that is not listed with its parameters falls back to
            // the option "prog", and "x=2" is kept in carried for the address loaded below.
            std::string bare = want.substr(0, qm);
            for (size_t i = 0; i < shown.size() && selected < 0; ++i) {
                if (shown[i].program == bare) {
                    selected = static_cast<int>(i);
                    carried = want.substr(qm + 1);
                }
            }
        }
    }

    std::fputs("<HTML>\n<HEAD>\n<TITLE>Options Frame</TITLE>\n</HEAD>\n<BODY BGCOLOR=\"#cccccc\">\n"
               "<TABLE WIDTH=140 BORDER=0 CELLSPACING=0 CELLPADDING=0>\n",
               stdout);
    const char* inst = usableName(get_srvname(0));
    const std::string cls = text(nameEnv("CLASS_NAME"));
    for (size_t i = 0; i < shown.size(); ++i) {
        const std::string& prog = shown[i].program;
        const bool hasQuery = prog.find('?') != std::string::npos;
        const std::string& link = shown[i].link;
        std::fputs("  <TR>\n   <TD>\n", stdout);
        if (static_cast<int>(i) == selected) {
            // carried is filled only when the listed program has no '?' of its own, so it can
            // follow a '?' directly: "prog" with "x=2" and the vsid "s1" gives "prog?x=2&vsid=s1".
            std::string target;
            const std::string v = uriEscape(vsid);
            if (d.perServer) {
                const char* sep = hasQuery ? "&" : "?";
                target = carried.empty() ? prog + sep + "vsid=" + v : prog + sep + carried + "&vsid=" + v;
            } else {
                target = carried.empty() ? prog : prog + "?" + carried;
            }
            // Following an option link reloads this frame, and the script then loads the chosen
            // program into the content frame. The pressed button and the content therefore come
            // from the same selection.
            std::printf("<SCRIPT LANGUAGE=\"JavaScript\">\nparent.content.location='/%s/class-%s/%s';\n</SCRIPT>\n",
                        jsStringEscape(inst ? inst : "").c_str(), jsStringEscape(cls).c_str(),
                        jsStringEscape(target).c_str());
            print_pressed_button(shown[i].label.c_str(), htmlEscape(link).c_str(), "options", 110);
        } else {
            print_flat_button(shown[i].label.c_str(), htmlEscape(link).c_str(), "options", 110);
        }
        std::fputs("   </TD>\n  </TR>\n  <TR>\n   <TD></TD>\n  </TR>\n  <TR>\n   <TD></TD>\n  </TR>\n", stdout);
    }
    std::fputs("</TABLE>\n", stdout);
    std::fputs("</BODY>\n</HTML>", stdout);
    admin::endProcess(1);
}

void messagesFrame(const Deck& d, const char* query) {
    readVsid(d, query);
    std::fputs("<HTML>\n<BODY BGCOLOR=\"#CCCCCC\" TEXT=\"white\" LINK=\"white\" ALINK=\"#333366\" VLINK=\"white\">\n"
               "<SCRIPT LANGUAGE=\"JavaScript\">\n",
               stdout);
    std::string want;
    // Without a program in the query the frame is just an empty page. With one, the script steers
    // the other frames to that program.
    if (!plusPart(query, 4, want)) {
        std::fputs("document.clear();\n", stdout);
        std::fputs("</SCRIPT>\n</BODY>", stdout);
        admin::endProcess(0);
    }
    catstruct** cats = readCategories(d);
    for (size_t i = 0; cats[i]; ++i) {
        for (char** opt = cats[i]->options; *opt; ++opt) {
            const std::string o = *opt;
            size_t comma = o.find(',');
            // The program part must equal the request completely, parameters included:
            // "prog?a=1,Label" is found by "prog?a=1" but not by "prog". Unlike the options frame,
            // there is no second try without the parameters.
            if (comma == std::string::npos || o.compare(0, comma, want) != 0 || comma != want.size()) continue;
            // Takes the directory of the running program by cutting at the last '/': a script name
            // ending in "/class-web/hostdeck" leaves a base ending in "/class-web".
            std::string base = env("SERVER_URL") + env("SCRIPT_NAME");
            size_t slash = base.rfind('/');
            base = slash == std::string::npos ? std::string() : base.substr(0, slash);
            // The tab number must be set before the reload, because the tabs frame reads it while
            // it draws. The index fits there, as both pages number the categories in the order of
            // the same list.
            std::printf("top.curTab = %zu;\n", i);
            std::fputs("top.tabs.location.reload();\n", stdout);
            // Only the options frame is sent to the program; when it loads, it presses the
            // matching button and fills the content frame itself.
            std::printf("top.options.location='%s/%s?options%%2b%s%%2b%s';\n", jsStringEscape(base).c_str(), d.self,
                        jsStringEscape(uriEscape(cats[i]->id)).c_str(), jsStringEscape(uriEscape(want)).c_str());
            std::fputs("</SCRIPT>\n</BODY>", stdout);
            admin::endProcess(0);
        }
    }
    // Reached only when no category holds the program, since a match ends the process inside the
    // loop.
    std::printf("alert('Invalid message received: cannot find program %s')\n", jsStringEscape(want).c_str());
    // A script element still open at the end of the document never runs, so
    // the alert's script is closed.
    std::fputs("</SCRIPT>\n</BODY>", stdout);
    admin::endProcess(1);
}
