// keyvalue_kit.cc - stamps, form fields and runs as nobody for page tests.
#include "keyvalue_kit.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "kxtest.h"

namespace admtest {

FileStamp stampOf(const std::string& path) {
    struct stat st;
    FileStamp s;
    if (::stat(path.c_str(), &st) != 0) return s;
    s.inode = st.st_ino;
    s.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return s;
}

namespace {

std::string unescapeHtml(const std::string& s) {
    static const std::pair<const char*, char> refs[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&#x27;", '\''}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool done = false;
        if (s[i] == '&') {
            for (const auto& [ref, c] : refs) {
                const std::string r(ref);
                if (s.compare(i, r.size(), r) == 0) {
                    out += c;
                    i += r.size();
                    done = true;
                    break;
                }
            }
        }
        if (!done) out += s[i++];
    }
    return out;
}

// The value of attr="..." in tag ("" when absent).
std::string attribute(const std::string& tag, const std::string& attr) {
    const size_t at = tag.find(attr + "=\"");
    if (at == std::string::npos) return "";
    const size_t start = at + attr.size() + 2;
    return unescapeHtml(tag.substr(start, tag.find('"', start) - start));
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

}  // namespace

Fields formFields(const std::string& html) {
    Fields out;
    size_t pos = 0;
    for (;;) {
        const size_t input = html.find("<INPUT ", pos);
        const size_t select = html.find("<SELECT NAME=", pos);
        if (input == std::string::npos && select == std::string::npos) break;
        if (input < select) {
            const size_t end = html.find('>', input);
            const std::string tag = html.substr(input, end - input);
            pos = end;
            const std::string type = attribute(tag, "TYPE");
            if (type == "text" || type == "hidden")
                out.push_back({attribute(tag, "NAME"), attribute(tag, "VALUE")});
            else if (type == "checkbox" && tag.find(" checked") != std::string::npos)
                out.push_back({attribute(tag, "NAME"), attribute(tag, "VALUE")});
            continue;
        }
        const size_t nameStart = select + 13;
        const size_t nameEnd = html.find_first_of(">\" ", nameStart);
        const std::string name = html.substr(nameStart, nameEnd - nameStart);
        const size_t close = html.find("</SELECT>", select);
        const std::string body = html.substr(select, close - select);
        pos = close;
        std::string chosen;
        size_t opt = body.find("<OPTION");
        bool first = true;
        while (opt != std::string::npos) {
            const size_t textStart = body.find('>', opt) + 1;
            const size_t next = body.find("<OPTION", textStart);
            const std::string word = unescapeHtml(trim(body.substr(textStart, next - textStart)));
            const bool selected = body.compare(opt, 16, "<OPTION SELECTED") == 0;
            if (first || selected) chosen = word;
            if (selected) break;
            first = false;
            opt = next;
        }
        out.push_back({name, chosen});
    }
    return out;
}

CgiResponse runAsNobody(InstancePage& page, const std::string& method, const Fields& fields) {
    AdminRoot& root = page.root();
    const std::string program = root.installProgram(page.program());
    const std::string wrapper = root.path("run-as-nobody.sh");
    kxtest::writeFile(wrapper, "#!/bin/sh\nexec runuser -u nobody -- " + program + "\n", 0755);
    CgiRequest r;
    r.program = wrapper;
    r.workDir = root.binDir();
    r.method = method;
    r.body = formEncode(fields);
    r.env = root.env(page.instance());
    r.env["ORLEN_ROOT"] = root.root();
    return runCgi(r);
}

std::string sha256Of(const std::string& path) {
    if (!kxtest::fileExists(path)) return "";
    kxtest::RunResult r = kxtest::run({"sha256sum", path});
    return r.status == 0 ? r.out.substr(0, 64) : "";
}

}  // namespace admtest
