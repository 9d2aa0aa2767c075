// The cluster join. Remote names become local paths, so every product,
// instance and section name is checked before it touches the file system,
// and pages land only in the directories of listed products.
#include "join.h"

#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "adm.h"
#include "escape.h"
#include "frame.h"
#include "xpmsg.h"

namespace {

constexpr const char kIdentifier[] = "Tarnwell-Corva-Application-Server";
constexpr const char kBoundary[] = "--Config_File_Boundary--";
// Matched as a line prefix, like the boundary, so the text and line end that follow do not matter.
constexpr const char kRemoteError[] = "--Error: ";

// Without the variable the result is empty, and paths built from it start at the file system root.
std::string rootDir() {
    const char* r = std::getenv("ORLEN_ROOT");
    return r ? r : "";
}

bool startsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// True when s has at least one character and each is a letter, a digit or in extra. The loop uses
// unsigned char because isalnum is undefined for negative values.
bool allOf(const std::string& s, const char* extra) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && !std::strchr(extra, c)) return false;
    return true;
}
// Product abbreviations and section names: [A-Za-z0-9_]+.
bool validProduct(const std::string& s) { return allOf(s, "_"); }
// Instance names: [A-Za-z0-9._-]+, not "." or "..".
bool validInstance(const std::string& s) { return allOf(s, "._-") && s != "." && s != ".."; }

// Takes off the whole run of line ends, so "web\r\n" and "web\n" both give "web".
std::string bare(const char* line) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::string esc(const std::string& s) { return admin::htmlEscape(s); }

// The lines of the current section up to its boundary are read and dropped.
void skipSection(CLRequest* req, CLBuffer* buf) {
    // Also stops when the reply ends, so a missing boundary cannot keep it here.
    while (const char* line = get_line_from_fd(req, buf))
        if (startsWith(line, kBoundary)) return;
}

// The product.db entries as (abbreviation, description with its line end).
std::vector<std::pair<std::string, std::string>> readProducts(const std::string& path) {
    char** abbrs = nullptr;
    char** descs = nullptr;
    read_AbbrDescType_file(path.c_str(), &abbrs, &descs);
    std::vector<std::pair<std::string, std::string>> out;
    // The two arrays run in parallel and a null abbreviation ends them. If nothing was read, abbrs
    // stays null and the result is empty. The strings are copied into out before they are freed.
    for (int i = 0; abbrs && abbrs[i]; ++i) {
        out.emplace_back(abbrs[i], descs[i]);
        std::free(abbrs[i]);
        std::free(descs[i]);
    }
    std::free(abbrs);
    std::free(descs);
    return out;
}

std::set<std::string> listedProducts() {
    std::set<std::string> out;
    for (const auto& p : readProducts(CLUSTER_BASE() + "/product.db")) out.insert(p.first);
    return out;
}

// Callers make parent directories first. A product directory that could not be made is noticed
// later, when stat fails and the entries for that product are skipped.
void ensureDir(const std::string& path) {
    if (!file_exists(path.c_str())) create_dir(path.c_str(), 0755);
}

// Writes the section's lines to a new file at path (never over an existing
// one). A remote error line deletes the file again.
void receivePage(CLRequest* req, CLBuffer* buf, const std::string& path) {
    // O_EXCL makes the open fail if the name exists, even as a link, so a page that appeared after
    // the caller's check is kept.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        // Saved at once, since close may change errno before it is printed.
        int err = errno;
        if (fd >= 0) ::close(fd);
        std::printf(jtext(19), get_msg(2004), esc(path).c_str(), err);
        // The rest of the section still has to be read, or the caller would take page text for the
        // next section name.
        skipSection(req, buf);
        return;
    }
    // Set only by the boundary, so an error line and an early end of the reply both count as
    // incomplete.
    bool closed = false;
    while (const char* line = get_line_from_fd(req, buf)) {
        if (startsWith(line, kBoundary)) {
            closed = true;
            break;
        }
        if (startsWith(line, kRemoteError)) break;
        std::fputs(line, f);
    }
    std::fclose(f);
    if (!closed) {  // a remote error, or a reply that ended inside the page: no partial page stays
        delete_file(path.c_str());
        std::printf(jtext(20), get_msg(2004), esc(path).c_str(), get_msg(2042));
        // After an error line this moves on to the boundary; if the reply has ended, it returns at
        // once.
        skipSection(req, buf);
    }
}

}  // namespace

const std::string& CLUSTER_BASE() {
    // Built on the first call and kept for the life of the process, so references to it stay valid
    // and a later change of the environment has no effect.
    static const std::string base = rootDir() + "/admin-server/config/cluster";
    return base;
}

// Many of these texts serve as printf formats, so their conversions must match the arguments at
// each call.
const char* jtext(int id) { return XP_GetStringFromDatabase("cgiadmin", GetAdminLanguage(), id); }

// The input names protocol, rhost and port are the ones CL_processAddForm reads back.
void CL_presentAddForm() {
    admin::renderTemplate(
        open_html_file_lang("fleetjoin.html", GetAdminLanguage()), get_adm_config(),
        {{"ADMIN_PROTOCOL_INPUT", [](const char*) { output_input("text", "protocol", "http", "size=20"); }},
         {"ADMIN_HOSTNAME_INPUT", [](const char*) { output_input("text", "rhost", "", "size=20"); }},
         {"ADMIN_PORT_INPUT", [](const char*) { output_input("text", "port", "", "size=20"); }}});
}

// Checks the form, confirms that the remote end is an administration server, then sends a single
// request whose reply carries all sections. They are read from one connection through one buffer,
// in the order the remote end sends them.
void CL_processAddForm() {
    post_begin(stdin);
    char* auth = nullptr;
    int code = 0;
    if (CL_getUserAuth(&auth, &code) < 0) report_error(3, get_msg(code), get_msg(2047));
    // The value goes into a request header: a line break would add headers.
    if (std::strpbrk(auth, "\r\n")) report_error(3, get_msg(2073), get_msg(2047));

    const char* protocol = get_cgi_var("protocol", get_msg(2054), get_msg(2047));
    const char* rhost = get_cgi_var("rhost", get_msg(2055), get_msg(2047));
    const char* aport = get_cgi_var("port", get_msg(2052), get_msg(2047));
    // The length limit comes before atoi so that the number fits an int: "99999" converts and is
    // then refused by the range check below.
    if (!all_numbers(aport) || std::strlen(aport) > 5) report_error(3, get_msg(2052), get_msg(2047));
    int port = std::atoi(aport);
    if (port == 80 || port == 443 || port <= 0 || port > 65535) report_error(3, get_msg(2041), get_msg(2043));

    const char* https = std::getenv("HTTPS");
    bool consoleTls = https && strcasecmp(https, "ON") == 0;
    bool wantTls = strcasecmp(protocol, "https") == 0;
    // The remote protocol must match the console's own: over HTTPS only https is accepted,
    // otherwise only http. A value such as "ftp" fails the second half of the test.
    if (consoleTls != wantTls || (!wantTls && strcasecmp(protocol, "http") != 0))
        report_error(3, get_msg(2041), get_msg(2050));

    std::string host = rhost;
    // A name that starts with a digit is taken as a numeric address and used as typed. Other names
    // are replaced by the resolver's h_name, so the stored host and the later comparisons use that
    // form.
    if (!std::isdigit(static_cast<unsigned char>(host[0]))) {
        char hbuf[1024];
        PRHostEnt he;
        if (PR_AR_GetHostByName(host.c_str(), hbuf, sizeof hbuf, &he, 0, 2) != 0 || !he.h_name)
            report_error(3, get_msg(2041), get_msg(2043));
        // Copied here because h_name points into hbuf, which ends with this block.
        host = he.h_name;
    }
    // Comes before the request is built, so the credentials go out only after this check has
    // passed.
    if (!verify_is_admin(protocol, host.c_str(), port)) report_error(3, get_msg(2041), get_msg(2043));

    std::string request = std::string("GET /https-admserv/bin/clxfer?servers.lst HTTP/1.0\nAuthorization: ") +
                          auth + "\n\n";
    // The request string holds its own copy of the value by now.
    std::free(auth);
    CLRequest* req = make_http_request(protocol, host.c_str(), port, request.c_str(), &code);
    if (!req) report_error(2, get_msg(2047), get_msg(code));
    CLBuffer* buf = new_buffer(1024);
    if (parse_http_header(req, buf, kIdentifier) < 0) report_error(2, get_msg(2040), get_msg(2047));
    if (parse_xfile_boundary(req, buf) < 0) report_error(2, get_msg(2042), get_msg(2062));

    std::fputs("<HTML>\n<BODY bgcolor=\"#C0C0C0\">\n\n", stdout);
    // The order matters beyond the reply format: the product list creates the directories that the
    // instance listing needs, and commits the list against which the control pages are checked.
    GetProductList(req, buf, protocol, host.c_str(), port);
    GetServerListing(req, buf, protocol, host.c_str(), port);
    GetClusterControl(req, buf);
    end_http_request(req);
    std::free(buf->data);
    std::free(buf);
    std::fputs("<BR>\n<CENTER><A HREF=fleetjoin>Add More Servers</A></CENTER>\n</BODY>\n</HTML>\n", stdout);
}

// Merges the remote products into product.db. The new list is built in a temporary file and
// renamed over the old one only when the whole section has arrived, so a broken reply leaves the
// old list in place.
void GetProductList(CLRequest* req, CLBuffer* buf, const char* protocol, const char* host, int port) {
    // The buffer holds the section name that must come next. GetClusterControl passes "*" to take
    // whatever name comes.
    char section[16] = "servers.lst";
    if (parse_xfilename(req, buf, section) != 0) report_error(3, jtext(8), jtext(9));
    const std::string& base = CLUSTER_BASE();
    ensureDir(base);
    const std::string productDb = base + "/product.db";
    const auto existing = readProducts(productDb);

    // Placed in the same directory as product.db, because rename cannot cross file systems.
    std::string tmpl = base + "/product.db.XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) report_error(2, base.c_str(), get_msg(2007));
    // mkstemp has replaced the X characters by now, so this is the real file name.
    const std::string tmp = tmpl;
    FILE* out = fdopen(fd, "w");
    if (!out) {
        ::close(fd);
        ::unlink(tmp.c_str());
        report_error(2, tmp.c_str(), get_msg(2004));
    }
    std::set<std::string> known;
    std::vector<std::string> added;  // their directories are made once the list is committed
    for (const auto& [abbr, desc] : existing) {
        // The stored description still has its line end, so none is added here. The remote lines
        // below were stripped and need one.
        std::fprintf(out, "%s:%s", abbr.c_str(), desc.c_str());
        known.insert(abbr);
    }
    std::printf(jtext(11), esc(protocol).c_str(), esc(host).c_str(), port);
    // Shows the progress text before the possibly slow wait for the remote list.
    std::fflush(stdout);

    bool closed = false;  // the section's boundary came: a reply that ends early commits nothing
    while (const char* line = get_line_from_fd(req, buf)) {
        if (startsWith(line, kBoundary)) {
            closed = true;
            break;
        }
        if (startsWith(line, kRemoteError)) {
            std::fclose(out);
            ::unlink(tmp.c_str());
            report_error(2, host, get_msg(2042));
        }
        std::string l = bare(line);
        size_t colon = l.find(':');
        if (colon == std::string::npos) continue;
        // For "web:Web Server" the abbreviation is "web" and the rest is the description. A line
        // without a colon is skipped.
        std::string abbr = l.substr(0, colon);
        // A product already known keeps its local description, and of two remote lines with the
        // same abbreviation the first one wins.
        if (!validProduct(abbr) || known.count(abbr)) continue;
        std::fprintf(out, "%s:%s\n", abbr.c_str(), l.substr(colon + 1).c_str());
        known.insert(abbr);
        added.push_back(abbr);
    }
    if (!closed) {  // the reply ended inside the list: no whole servers.lst section came
        std::fclose(out);
        ::unlink(tmp.c_str());
        report_error(3, jtext(8), jtext(9));
    }
    // The data is forced to disk before the rename, so the new name does not point at unwritten
    // contents. mkstemp creates the file for its owner alone, hence the change of mode.
    bool ok = std::fflush(out) == 0 && !std::ferror(out) && fsync(fd) == 0 && fchmod(fd, 0644) == 0;
    // fclose stands first so that it runs even when an earlier step has failed.
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        ::unlink(tmp.c_str());
        report_error(2, tmp.c_str(), get_msg(2004));
    }
    if (std::rename(tmp.c_str(), productDb.c_str()) != 0) {
        ::unlink(tmp.c_str());
        report_error(2, productDb.c_str(), get_msg(2006));
    }
    for (const auto& abbr : added) ensureDir(base + "/" + abbr);
    log_change("admserv", jtext(10), host);  // once the list it records is committed
    std::printf(jtext(12), esc(productDb).c_str());
}

// Records each remote instance as a directory under its product, holding an adminURL file that
// points back to the remote server. Lines with an unusable name or an unknown product are passed
// over, while a cut-off list ends in an error.
void GetServerListing(CLRequest* req, CLBuffer* buf, const char* protocol, const char* host, int port) {
    char section[] = "servers-instance.lst";
    if (parse_xfilename(req, buf, section) != 0) report_error(3, jtext(13), jtext(14));
    const std::string& base = CLUSTER_BASE();
    // The host becomes part of a directory name in the second and third candidates. With a slash
    // in it, only the plain instance name is tried.
    bool hostUsable = std::strchr(host, '/') == nullptr;
    bool closed = false;
    while (const char* line = get_line_from_fd(req, buf)) {
        if (startsWith(line, kBoundary)) {
            closed = true;
            break;
        }
        if (startsWith(line, kRemoteError)) report_error(2, host, get_msg(2042));
        // A name without its line feed may be cut short, and recording it would create a wrong
        // instance. closed stays false, so the error after the loop is reported.
        if (!*line || line[std::strlen(line) - 1] != '\n') break;  // the reply ended inside this name
        std::string inst = bare(line);
        // The comparison runs over the length of the received name, so an empty line or a leading
        // part such as "admin-serv" is skipped too.
        if (strncasecmp(inst.c_str(), "admin-server", inst.size()) == 0 && inst.size() <= 12) continue;
        size_t dash = inst.find('-');
        if (dash == std::string::npos || !validInstance(inst)) continue;
        // The product is the text before the first dash: "web-a-1" belongs to "web". A leading
        // dash gives an empty product, which is refused below.
        std::string product = inst.substr(0, dash);
        if (!validProduct(product)) continue;
        std::string productDir = base + "/" + product;
        struct stat st;
        if (::stat(productDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;

        // For instance "web-a" on host h1 and port 8888 these are "web-a", "web-a@h1" and
        // "web-a@h1@8888". A longer name is used only when the shorter ones belong to other
        // servers.
        std::string candidates[3] = {inst, inst + "@" + host, inst + "@" + host + "@" + std::to_string(port)};
        int tries = hostUsable ? 3 : 1;
        bool settled = false;
        for (int i = 0; i < tries && !settled; ++i) {
            std::string dir = productDir + "/" + candidates[i];
            if (!file_exists(dir.c_str())) {
                // Set before the directory is made, so a failure is reported once and does not
                // also bring the message after the loop.
                settled = true;
                if (create_dir(dir.c_str(), 0755) != 0) {
                    std::printf(jtext(16), esc(dir).c_str());
                    break;
                }
                std::string url = dir + "/adminURL";
                FILE* f = std::fopen(url.c_str(), "w");
                bool written = f && std::fprintf(f, "%s://%s:%d\n", protocol, host, port) > 0;
                // Buffered data may reach the disk only at fclose, so its result counts as part of
                // the write.
                if (f) written = std::fclose(f) == 0 && written;
                if (!written) {
                    std::printf(jtext(16), esc(url).c_str());
                    // Without its adminURL the directory would keep the name taken while matching
                    // no server on a later join.
                    remove_directory(dir.c_str());
                    std::printf(jtext(17), esc(dir).c_str());
                }
                break;
            }
            // The pointers start as null so that the two free calls below are valid even if the
            // lookup fills in nothing.
            CLMember m{candidates[i].c_str(), nullptr, nullptr, 0};
            int code = 0;
            // The same protocol, host and port mean this instance was recorded by an earlier join,
            // so no further name is tried.
            if (CL_getAdminURL(product.c_str(), &m, &code) == 0 && strcasecmp(m.protocol, protocol) == 0 &&
                std::strcmp(m.host, host) == 0 && m.port == port) {
                std::printf(jtext(15), esc(candidates[i]).c_str());
                settled = true;
            }
            std::free(m.protocol);
            std::free(m.host);
        }
        // All candidate names exist and none of them points to this server.
        if (!settled) std::printf(jtext(15), esc(inst).c_str());
    }
    // A list the reply cut off is an error; the members recorded before stay.
    if (!closed) report_error(3, jtext(13), jtext(14));
}

// Reads the remaining sections: a control page named after its product, which a ClusterHelp
// section may follow. Each page is installed only where no file exists yet. A section that is not
// wanted is still read to its boundary, so that the next name is found in the right place.
void GetClusterControl(CLRequest* req, CLBuffer* buf) {
    // Read after GetProductList has committed, so products added by this join are included.
    const std::set<std::string> listed = listedProducts();
    const std::string root = rootDir();
    // The product whose page came last ("" when it was dropped), and whether
    // a help section may still follow it.
    std::string previous;
    bool helpMayFollow = false;
    for (;;) {
        char name[16] = "*";
        int r = parse_xfilename(req, buf, name);
        if (r == -1) break;
        if (r == -2) {  // an overlong name: dropped with its help section
            previous.clear();
            helpMayFollow = true;
            continue;
        }
        // ClusterHelp is also a valid product name. It is taken as help only directly after a
        // product section; a second one in a row is treated as a product and dropped unless
        // listed.
        if (helpMayFollow && std::strcmp(name, "ClusterHelp") == 0) {
            helpMayFollow = false;
            // The control page before it was dropped, so there is no product whose name this help
            // page could take.
            if (previous.empty()) {
                skipSection(req, buf);
                continue;
            }
            ensureDir(root + "/manual");
            ensureDir(root + "/manual/admin");
            // For product "web" this is manual/admin/web-cluster.html under the server root.
            std::string page = root + "/manual/admin/" + previous + "-cluster.html";
            if (file_exists(page.c_str()))
                skipSection(req, buf);
            else
                receivePage(req, buf, page);
            continue;
        }
        helpMayFollow = true;
        std::string product = name;
        std::string dir = CLUSTER_BASE() + "/" + product;
        struct stat st;
        // The order of the tests matters: stat is reached only for a name that is valid and
        // listed.
        if (!validProduct(product) || !listed.count(product) || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            // Makes the help section that may follow be dropped along with this page.
            previous.clear();
            skipSection(req, buf);
            continue;
        }
        // Set even if the control page already exists, so that a missing help page can still be
        // added.
        previous = product;
        std::string page = dir + "/clctrl.html";
        if (file_exists(page.c_str()))
            skipSection(req, buf);
        else
            receivePage(req, buf, page);
    }
}
