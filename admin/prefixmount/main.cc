// prefixmount: the servlet directories page. Each servlet directory is a
// pfx2dir NameTrans of object "default" named "ServletByExt"; its URL prefix
// is its key.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adm.h"
#include "escape.h"
#include "frame.h"
#include "kxapi.h"
#include "servlet_set.h"

namespace {

// Shows and changes the pfx2dir rules of object "default" that carry this name. A View request
// goes to showPage(), which removes a rule, or fills the form with one rule, or leaves it blank,
// and lists the rules through viewDirs(). Other requests go to applyForm(), which normalises the
// posted prefix and directory, then changes the rule named by the hidden "editing" field or adds a
// new one. Both handlers end the process themselves. The prefix is stored with a leading slash and
// without trailing ones, and lookups depend on that form.
constexpr const char kDirName[] = "ServletByExt";

// Matches on the prefix alone, not on the rule's name. A pfx2dir rule that is no servlet directory
// therefore also counts as taking its prefix.
pblock* ruleFor(const char* prefix) { return grab_pblock(1, "default", "NameTrans", "pfx2dir", "from", prefix); }

// The list of servlet directories, with edit and remove buttons.
void viewDirs() {
    bool opened = false;
    for (pblock** p = list_pblocks(1, "default", "NameTrans", "pfx2dir"); p && *p; ++p) {
        const char* name = INTpblock_findval("name", *p);
        // Other pfx2dir rules share the list, so unnamed and differently named ones are passed
        // over.
        if (!name || std::strcmp(name, kDirName) != 0) continue;
        // The table is opened at the first match, which lets the end of the function tell an empty
        // list from a filled one.
        if (!opened) {
            std::printf("<form><table border=2 width=100%%>\n");
            opened = true;
        }
        const char* from = INTpblock_findval("from", *p);
        // Without a prefix there is no key for the edit and remove links to carry.
        if (!from) continue;
        const char* dir = INTpblock_findval("dir", *p);
        // The prefix sits in a URL, inside a script string, inside an HTML attribute. It is
        // escaped from the inside out, because the browser undoes the layers in the opposite
        // order.
        char* escaped = INTutil_uri_escape(nullptr, from);
        const std::string link = admin::htmlEscape(admin::jsStringEscape(escaped ? escaped : ""));
        // The escaped text has been copied into link by now, so the buffer can be released.
        INTsystem_free(escaped);
        std::printf("<tr><td width=0%%><input type=button value=Edit "
                    "onclick=\"parent.content.location='prefixmount?path=%s';\"></td>\n",
                    link.c_str());
        std::printf("<td width=0%%><input type=button value=Remove onclick=\"if(confirm('Do you really want to "
                    "remove this entry?'))  parent.content.location='prefixmount?path=%s&remove=1';\"></td>\n",
                    link.c_str());
        std::printf("<td width=100%%>");
        std::printf("<b>Prefix:</b> %s\n", admin::htmlEscape(from).c_str());
        std::printf("<br><b>Servlet Directory:</b> %s\n", admin::htmlEscape(dir ? dir : "").c_str());
        std::printf("</td></tr>\n");
    }
    if (opened)
        std::printf("</table></form>\n");
    else
        std::printf("<br>&nbsp;&nbsp;&nbsp;&nbsp;<b>No Servlet directories have been added.</b>\n");
}

[[noreturn]] void showPage(AdmConfig* config, const char* query) {
    FILE* page = open_html_file("prefixmount.html");
    const char* editing = nullptr;  // the edited rule's prefix
    const char* dir = nullptr;
    if (query && *query) {
        get_begin(const_cast<char*>(query));
        char* path = get_cgi_var("path", get_msg(2582), get_msg(2001));
        // Only GET removes: a HEAD of the removal link shows the rule.
        if (get_cgi_var("remove", nullptr, nullptr) && admin::requestIsGet()) {
            delete_pblock(1, "default", "NameTrans", "pfx2dir", "from", path);
            log_change("obj.conf", get_msg(2583), path);
            set_fake_referer("prefixmount");
            return_success(get_msg(2584));
        }
        if (pblock* rule = ruleFor(path)) {
            editing = path;
            dir = INTpblock_findval("dir", rule);
        } else {
            report_warning(8, get_msg(2585), get_msg(2586));
        }
    }
    admin::renderTemplate(
        page, config,
        {
            {"URL_PREFIX",
             [&](const char*) {
                 output_input("text", "url_pfx", editing ? (editing[0] == '/' ? editing + 1 : editing) : "",
                              "size=35");
             }},
            {"DIR_MAP", [&](const char*) { output_input("text", "dir_map", dir ? dir : "", "size=50"); }},
            {"EDITING_ITEM",
             [&](const char*) {
                 if (editing) output_input("hidden", "editing", editing, nullptr);
             }},
            {"ACTION_HEADER",
             [&](const char*) {
                 char header[256];
                 std::snprintf(header, sizeof header, "%s",
                               editing ? "<!-- HEADER txt=\"Servlet Directory<br><b>Edit a Servlet Directory</b> "
                                         "(<a href=prefixmount>Add</a>)\" -->\n"
                                       : "<!-- HEADER txt=\"Servlet Directory<br><b>Add another Servlet "
                                         "Directory</b>\" -->\n");
                 parse_line(header, config);
             }},
            {"VIEW_DIRS", [](const char*) { viewDirs(); }},
        });
    set_referer(config);
    admin::endProcess(0);
}

bool holdsSpace(const char* s) {
    for (; *s; ++s)
        if (std::isspace(static_cast<unsigned char>(*s))) return true;
    return false;
}

[[noreturn]] void applyForm() {
    // Checked before the form is read, so a post is refused whatever it contains. Listing and
    // removing go through showPage() and need no enabled servlets.
    if (!admin::servletLateInitLine())
        report_error(3, "Servlets are not enabled", "To add Servlet directories, first enable Servlets");
    post_begin(stdin);
    const char* postedPrefix = get_cgi_var("url_pfx", get_msg(2588), get_msg(2589));
    const char* postedDir = get_cgi_var("dir_map", get_msg(2590), get_msg(2591));
    const char* editing = get_cgi_var("editing", nullptr, nullptr);

    // "shop/" becomes "/shop/" here and "/shop" once the trailing slash is removed.
    std::string prefix = postedPrefix[0] == '/' ? postedPrefix : std::string("/") + postedPrefix;
    if (holdsSpace(prefix.c_str()))
        report_error(3, "Bad URL prefix", "The URL prefix cannot contain whitespace.");
    // This also rules out an empty directory, since its first character would be the terminator.
    if (postedDir[0] != '/') report_error(3, get_msg(2592), get_msg(2593));
    std::string dir = postedDir;
    rm_trail_slash(&prefix[0]);
    // rm_trail_slash() shortens the text inside the buffer, but the string keeps its old length.
    // Without the resize, the comparison with editing below would see the leftover characters.
    prefix.resize(std::strlen(prefix.c_str()));
    rm_trail_slash(&dir[0]);
    dir.resize(std::strlen(dir.c_str()));
    // A prefix of "/" consists of trailing slashes alone and ends up empty here; a directory of
    // "///" does the same.
    if (prefix.empty()) report_error(3, "Bad URL prefix", "The URL prefix cannot be empty.");
    if (dir.empty()) report_error(3, "Bad directory", "The directory cannot be empty.");

    // If the rule being edited no longer exists, this is null and the post is handled as an
    // addition.
    pblock* edited = editing ? ruleFor(editing) : nullptr;
    if (edited) {
        // The rule's own prefix always exists, so the duplicate check applies just when the prefix
        // changes.
        if (prefix != editing && ruleFor(prefix.c_str())) report_error(3, get_msg(2596), get_msg(2597));
        // The 6 counts strings, not pairs; it must follow when a name and value are added.
        set_pblock_vals(edited, 6, "from", prefix.c_str(), "dir", dir.c_str(), "name", kDirName);
        log_change("obj.conf", get_msg(2594), prefix.c_str(), dir.c_str());
        set_fake_referer("prefixmount");
        return_success(get_msg(2595));
    }
    if (ruleFor(prefix.c_str())) report_error(3, get_msg(2596), get_msg(2597));
    add_pblock(1, "default", "NameTrans", "pfx2dir", 6, "from", prefix.c_str(), "dir", dir.c_str(), "name",
               kDirName);
    log_change("obj.conf", get_msg(2598), prefix.c_str(), dir.c_str());
    // A missing directory is no error: the rule is already stored and the user is merely warned.
    if (!file_exists(dir.c_str())) {
        char* warning = nullptr;
        // After a failure asprintf() leaves the pointer undefined, so it is set to null. The
        // warning then shows the bare path, and free() accepts null.
        if (asprintf(&warning, get_msg(2599), dir.c_str()) < 0) warning = nullptr;
        report_warning(8, nullptr, warning ? warning : dir.c_str());
        std::free(warning);
    }
    set_fake_referer("prefixmount");
    return_success(get_msg(2600));
}

}  // namespace

int main() {
    ADM_Init();
    const admin::Method method = admin::requestMethod();
    const char* query = std::getenv("QUERY_STRING");
    admin::printHeader();
    // showPage() does not return, so a View request never reaches applyForm().
    if (method == admin::Method::View) showPage(get_adm_config(), query);
    applyForm();
}
