// keyvalue_kit.cc - stamps, form fields and runs as nobody for page tests.
#include "keyvalue_kit.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "apache_cgi.h"
#include "chromium.h"
#include "console_apache.h"
#include "kxtest.h"

namespace admtest {

// Exercises a form page from outside: the program runs as a CGI process, behind Apache or from
// Chromium, and what it answered and did to the files is compared with what was expected. The
// functions that return problems collect one text and give "" when everything held. formFields
// turns a shown page into the list that runAsNobody and lineBreakProblems can post back. sha256Of
// compares content, while stampOf also notices a rewrite that left the same bytes.
FileStamp stampOf(const std::string& path) {
    struct stat st;
    FileStamp s;
    if (::stat(path.c_str(), &st) != 0) return s;
    s.inode = st.st_ino;
    // Seconds and nanoseconds are joined in one number, so 2 s and 5 ns give 2000000005 and two
    // writes within the same second can still differ.
    s.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return s;
}

namespace {

// Works in one pass and never looks at its own output again, so "&amp;lt;" becomes "&lt;" and not
// "<". An ampersand that starts none of the listed references is copied as it stands.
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
    // The 2 skips the equals sign and the opening quote: in <INPUT TYPE="text" the attribute is
    // found at 7, so the value starts at 7 + 4 + 2 = 13.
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

// Walks the page from tag to tag, handling whichever of the next input or select comes first, so
// the fields keep page order. Unchecked checkboxes and inputs of other types, such as submit
// buttons, add nothing.
Fields formFields(const std::string& html) {
    Fields out;
    size_t pos = 0;
    for (;;) {
        const size_t input = html.find("<INPUT ", pos);
        const size_t select = html.find("<SELECT NAME=", pos);
        if (input == std::string::npos && select == std::string::npos) break;
        // A tag kind that no longer occurs is npos, the largest size_t, so it loses this
        // comparison and the other kind is taken.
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
        // 13 is the length of "<SELECT NAME=". The name is expected without quotes and ends at a
        // blank, a quote or the closing bracket.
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
            // An option's text runs to the next <OPTION, or to the end of the select's body for
            // the last one, so no closing option tag is needed.
            const size_t next = body.find("<OPTION", textStart);
            const std::string word = unescapeHtml(trim(body.substr(textStart, next - textStart)));
            const bool selected = body.compare(opt, 16, "<OPTION SELECTED") == 0;
            // The first option is a provisional choice that a later selected one replaces; the
            // loop then stops, so the first selected option wins. A select without options yields
            // an empty value.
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
    // exec lets runuser take the shell's place, so the script adds no process of its own and the
    // program's exit status is not reinterpreted by the shell.
    kxtest::writeFile(wrapper, "#!/bin/sh\nexec runuser -u nobody -- " + program + "\n", 0755);
    CgiRequest r;
    r.program = wrapper;
    // The request goes straight to runCgi and not through AdminRoot::run, so the working directory
    // and ORLEN_ROOT must be filled in here.
    r.workDir = root.binDir();
    r.method = method;
    r.body = formEncode(fields);
    r.env = root.env(page.instance());
    r.env["ORLEN_ROOT"] = root.root();
    return runCgi(r);
}

std::string hostileReplayProblems(InstancePage& page, const std::vector<std::string>& fields) {
    // These bodies are sent raw; formEncode would escape the percent signs and separators and the
    // malformed input would never reach the program. Each named field adds five more, so two
    // fields make 14 runs.
    std::vector<std::string> bodies = {"&&&===&", "%", "%2", "=%00&%00=%00"};
    for (const auto& f : fields) {
        bodies.push_back(f + "=" + std::string(200000, 'x'));
        bodies.push_back(f + "=a%00b");
        bodies.push_back(f + "=1&" + f + "=%2");
        bodies.push_back(f + "=%");
        bodies.push_back(f + "=%G1%%2%");
    }
    std::string problems;
    for (const auto& body : bodies) {
        CgiRequest r;
        r.method = "POST";
        r.body = body;
        r.env = page.root().env(page.instance());
        CgiResponse res = page.root().run(page.program(), r);
        // Standard error is searched as well because a sanitizer can report a problem and still
        // let the program finish with an ordinary status.
        const bool sanitizer = res.err.find("Sanitizer") != std::string::npos ||
                               res.err.find("runtime error") != std::string::npos;
        if ((res.status != 0 && res.status != 1) || res.result().empty() || sanitizer)
            problems += "body " + body.substr(0, 60) + ": status " + std::to_string(res.status) + " result '" +
                        res.result() + "' " + res.err.substr(0, 2000) + "\n";
    }
    return problems;
}

std::string lineBreakProblems(InstancePage& page, const Fields& form, const std::vector<std::string>& fields,
                              const std::vector<std::string>& files, bool tabOk) {
    // Joins the change log and the hash of each file into one string, so a single comparison
    // covers them all.
    auto snapshot = [&] {
        std::string all = page.changeLog();
        for (const auto& f : files) all += "\n" + f + ":" + sha256Of(page.configPath(f));
        return all;
    };
    // Replaces the value of every entry with that name in a copy of the form. A name the form
    // lacks leaves the copy equal to the form, so the named fields must occur in it.
    auto with = [&](const std::string& field, const std::string& value) {
        Fields f = form;
        for (auto& kv : f)
            if (kv.first == field) kv.second = value;
        return f;
    };
    std::string problems;
    const std::string before = snapshot();
    for (const auto& field : fields) {
        // "a\x01" and "b" are separate literals because a hex escape takes every hex digit that
        // follows: written together they would give the single byte 0x1b.
        for (const char* bad : {"a\nb", "a\r\nb", "a\rb", "a\x01" "b", "a\x1f"}) {
            CgiResponse r = page.post(with(field, bad));
            // The result type alone is not enough: the page must also mention the line break,
            // which tells this refusal from another input error.
            if (r.result() != "error 3" || r.body.find("line break") == std::string::npos)
                problems += field + ": not refused as input: " + r.result() + "\n";
            if (snapshot() != before) problems += field + ": a refused save changed a file or the change log\n";
        }
    }
    // Comes last because a tab may be accepted and saved, which would change the files and the log
    // that the loop compares with the first snapshot.
    if (tabOk && !fields.empty()) {
        CgiResponse r = page.post(with(fields.front(), "a\tb"));
        if (r.result() == "error 3") problems += fields.front() + ": a tab was refused\n";
    }
    return problems;
}

std::string sha256Of(const std::string& path) {
    if (!kxtest::fileExists(path)) return "";
    kxtest::RunResult r = kxtest::run({"/usr/bin/sha256sum", path});
    // sha256sum prints 64 hex digits before the file name. A file that exists but cannot be hashed
    // gives "unreadable", which keeps it apart from an absent one, "".
    return r.status == 0 && r.out.size() >= 64 ? r.out.substr(0, 64) : "unreadable";
}

MethodRuleRun methodRuleThroughApache(InstancePage& page, const std::vector<std::string>& files) {
    MethodRuleRun run;
    auto hashes = [&] {
        std::map<std::string, std::string> out;
        for (const auto& f : files) out[f] = sha256Of(page.configPath(f));
        return out;
    };
    ConsoleApache console(page.root(), page.program());
    run.started = console.started();
    // Read here for the early return when Apache did not start, and again at the end to include
    // what the requests logged.
    run.errorLog = console.apache().errorLog();
    if (!run.started) return run;
    const std::string path = "/" + page.instance() + "/bin/" + page.program();
    run.before = hashes();
    run.headResponse = console.apache().request("HEAD", path);
    run.afterHead = hashes();
    run.putResponse = console.apache().request("PUT", path, "a=1", {{"Content-Type", "application/x-www-form-urlencoded"}});
    run.afterPut = hashes();
    run.errorLog = console.apache().errorLog();
    return run;
}

std::string methodRuleProblems(InstancePage& page, const std::vector<std::string>& files,
                               const std::vector<std::string>& createdByHead) {
    static const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    MethodRuleRun run = methodRuleThroughApache(page, files);
    if (!run.started) return "Apache did not start: " + run.errorLog;
    std::string problems;
    if (kxtest::httpStatus(run.headResponse) != 200) problems += "HEAD answered: " + run.headResponse + "\n";
    for (const auto& f : files) {
        bool created = false;
        for (const auto& c : createdByHead) created = created || c == f;
        // A file listed in createdByHead that was absent before must now hash to kEmpty. If it
        // already existed, it must keep its hash like the others.
        const std::string expected = created && run.before.at(f).empty() ? kEmpty : run.before.at(f);
        // Checked apart from the comparison below, since a file absent both before and after would
        // compare equal.
        if (run.afterHead.at(f).empty() || run.afterHead.at(f) == "unreadable") problems += "no readable " + f + "\n";
        if (run.afterHead.at(f) != expected) problems += "HEAD changed " + f + ": " + run.before.at(f) + " -> " + run.afterHead.at(f) + "\n";
        // Compared with the state after HEAD, so a file that HEAD created is not blamed on PUT.
        if (run.afterPut.at(f) != run.afterHead.at(f)) problems += "PUT changed " + f + "\n";
    }
    if (kxtest::httpBody(run.putResponse).find("Only GET, HEAD and POST are supported.") == std::string::npos)
        problems += "PUT answered: " + run.putResponse + "\n";
    return problems.empty() ? "" : problems + run.errorLog;
}

std::string submitInBrowser(InstancePage& page, const BrowserForm& form) {
    ConsoleApache console(page.root(), page.program());
    if (!console.started()) return "FAILED: " + console.apache().errorLog();
    // fill, check and select are inserted as they are and must already be JSON objects; the URL
    // and the button value are plain text and get quoted. An empty submit leaves the member out.
    const std::string args = "{\"url\":" + jsonString(console.url("/" + page.instance() + "/bin/" + page.program())) +
                             ",\"fill\":" + form.fill + ",\"check\":" + form.check + ",\"select\":" + form.select +
                             (form.submit.empty() ? "" : ",\"submit\":" + jsonString(form.submit)) + "}";
    const std::string scenario = kxtest::sourceDir() + "/admin/common/testing/form_scenario.mjs";
    BrowserResult r = runBrowser(scenario, args);
    // A scenario that ran to its end can still return errors, so both the status and that member
    // must be clear.
    if (r.status != 0 || !r.text("errors").empty())
        return "FAILED: " + r.out + r.err + r.text("errors") + console.apache().errorLog();
    return r.text("result");
}

}  // namespace admtest
