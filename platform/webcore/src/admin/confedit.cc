// The line model of the configuration editors.
#include "admin/confedit.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "adm.h"
#include "admin/atomic_file.h"

namespace adm::conf {

namespace {

// The match is case-sensitive, so a line starting with "service" stays Kind::Other in classify.
bool isDirectiveClass(const std::string& w) {
    static const char* const names[] = {"AuthTrans", "NameTrans", "PathCheck", "ObjectType",
                                        "Service",   "Error",     "AddLog"};
    for (const char* n : names)
        if (w == n) return true;
    return false;
}

// Offsets of the text without leading blanks and without trailing blanks.
void trimmed(const std::string& t, size_t& b, size_t& e) {
    b = 0;
    e = t.size();
    while (b < e && kxcore::isConfBlank(t[b])) ++b;
    while (e > b && kxcore::isConfBlank(t[e - 1])) --e;
}

// Pblocks of lines that are gone stay reachable until exit.
std::vector<pblock*>& orphans() {
    // Allocated once and never destroyed, so the vector still holds its pointers while static
    // destructors run.
    static auto* v = new std::vector<pblock*>;
    return *v;
}

// Empties the chains but keeps the block and its bucket table, so a pointer handed out by pblockOf
// survives a refill.
void clearPblock(pblock* pb) {
    for (int i = 0; i < pb->hsize; ++i) {
        while (pb_entry* e = pb->ht[i]) {
            pb->ht[i] = e->next;
            INTparam_free(e->param);
            INTsystem_free(e);
        }
    }
}

}  // namespace

// The first match wins; the pointer leads into params and dies when the line is classified again
// or moved away.
const kxcore::ParamSpan* Line::find(const char* name) const {
    for (const auto& p : params)
        if (p.name == name) return &p;
    return nullptr;
}

ConfFile::ConfFile(std::string path, bool objectGrammar) : path_(std::move(path)), object_(objectGrammar) {
    load();
}

// Derives every field but pb from the text. A line that is not recognised or does not scan stays
// Kind::Other, and save still writes its text unchanged.
void ConfFile::classify(Line& line) const {
    line.kind = Kind::Other;
    line.params.clear();
    line.cls.clear();
    line.objName.clear();
    line.objType = 0;
    const std::string& t = line.text;
    size_t b, e;
    trimmed(t, b, e);
    if (b == e || t[b] == '#') return;
    std::string err;
    if (object_) {
        std::string_view s(t.data() + b, e - b);
        if (s == "</Object>") {
            line.kind = Kind::Close;
            return;
        }
        // The shortest match is 9 characters: "<Object", a blank and ">". For <Object
        // name="default"> (23 characters) the scan gets the 15 from offset 7, without the ">".
        if (s.size() > 8 && s.substr(0, 7) == "<Object" && kxcore::isConfBlank(s[7]) && s.back() == '>') {
            std::vector<kxcore::ParamSpan> attrs;
            if (!kxcore::scanParams(s.substr(7, s.size() - 8), attrs, err)) return;
            // A name wins over a ppath in either order; among several ppaths the first counts.
            // With neither, the line stays Kind::Other.
            for (const auto& a : attrs) {
                if (a.name == "name") {
                    line.objType = 1;
                    line.objName = a.value;
                    break;
                }
                if (a.name == "ppath" && line.objType == 0) {
                    line.objType = 2;
                    line.objName = a.value;
                }
            }
            if (line.objType) line.kind = Kind::Open;
            return;
        }
    }
    size_t w = b;
    while (w < e && !kxcore::isConfBlank(t[w])) ++w;
    std::string word = t.substr(b, w - b);
    if (object_ ? !isDirectiveClass(word) : word != "Init") return;
    std::vector<kxcore::ParamSpan> params;
    if (!kxcore::scanParams(std::string_view(t).substr(w), params, err)) return;
    // scanParams counted from w, but writtenForm cuts from the whole line. With "Init fn=x", w is
    // 4 and an offset of 1 becomes 5.
    for (auto& p : params) {
        p.begin += w;
        p.end += w;
        p.rawBegin += w;
        p.rawEnd += w;
    }
    line.kind = Kind::Directive;
    line.cls = word;
    line.paramsAt = w;
    line.params = std::move(params);
}

void ConfFile::fill(Line& line) const {
    clearPblock(line.pb);
    for (const auto& p : line.params) INTpblock_nvinsert(p.name.c_str(), p.value.c_str(), line.pb);
}

void ConfFile::load() {
    // Callers may still hold these blocks, so they are parked rather than freed before the lines
    // go.
    for (auto& l : lines_)
        if (l.pb) orphans().push_back(l.pb);
    lines_.clear();
    // The signature is taken before reading: a change that lands in between then differs at the
    // next refresh and causes a reload, instead of going unnoticed.
    remember();
    auto content = readWhole(path_);
    if (!content) return;  // a missing file reads as empty
    size_t pos = 0;
    while (pos < content->size()) {
        size_t nl = content->find('\n', pos);
        // Each line keeps its line end, so joining the texts in save gives back the same bytes:
        // "a\nb" becomes "a\n" and "b".
        size_t end = nl == std::string::npos ? content->size() : nl + 1;
        Line l;
        l.text = content->substr(pos, end - pos);
        classify(l);
        lines_.push_back(std::move(l));
        pos = end;
    }
}

namespace {

long long mtimeNs(const struct stat& st) {
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace

void ConfFile::remember() {
    struct stat st;
    haveSig_ = ::stat(path_.c_str(), &st) == 0;
    if (!haveSig_) return;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    size_ = st.st_size;
    mtimeNs_ = mtimeNs(st);
}

// Reloads when the file appeared, vanished or changed its signature. A reload drops unsaved edits,
// and indexOf no longer finds blocks handed out earlier.
void ConfFile::refresh() {
    struct stat st;
    bool exists = ::stat(path_.c_str(), &st) == 0;
    if (!exists && !haveSig_) return;
    if (exists && haveSig_ && st.st_dev == dev_ && st.st_ino == ino_ && st.st_size == size_ && mtimeNs(st) == mtimeNs_)
        return;
    load();
}

void ConfFile::save() {
    std::string content;
    for (const auto& l : lines_) content += l.text;
    if (!atomicReplace(path_, content)) {
        int e = errno;
        report_error(2, path_.c_str(), std::strerror(e ? e : EIO));
    }
    // The rename gave the path a new inode; without a new signature the next refresh would reload
    // after our own write.
    remember();
}

namespace {

bool endsLine(const std::string& t) { return !t.empty() && t.back() == '\n'; }

// Drops the line end (LF or CR LF) of t.
void dropLineEnd(std::string& t) {
    if (!endsLine(t)) return;
    t.pop_back();
    if (!t.empty() && t.back() == '\r') t.pop_back();
}

}  // namespace

// A file whose last line has no line end keeps it so through every edit: an
// edit and its undo give the original bytes.
void ConfFile::setText(size_t index, std::string text) {
    Line& l = lines_[index];
    if (index + 1 == lines_.size() && !endsLine(l.text)) dropLineEnd(text);
    l.text = std::move(text);
    classify(l);
    // Refilled in place, so a block the caller already holds shows the new parameters.
    if (l.pb) fill(l);
}

// An index equal to the line count appends. After an unterminated "a", appending "b\n" gives "a\n"
// and "b".
void ConfFile::insert(size_t index, std::string text) {
    if (index > 0) {
        Line& prev = lines_[index - 1];
        if (!endsLine(prev.text)) {
            prev.text += '\n';
            if (index == lines_.size()) dropLineEnd(text);  // the new last line takes over the missing end
        }
    }
    Line l;
    l.text = std::move(text);
    classify(l);
    lines_.insert(lines_.begin() + static_cast<long>(index), std::move(l));
}

void ConfFile::erase(size_t index) {
    if (lines_[index].pb) orphans().push_back(lines_[index].pb);
    // Removing a last line without a line end leaves the line before it last, without one.
    if (index > 0 && index + 1 == lines_.size() && !endsLine(lines_[index].text)) dropLineEnd(lines_[index - 1].text);
    lines_.erase(lines_.begin() + static_cast<long>(index));
}

// The block is built on first request; later calls return the same one until the line is erased or
// the file reloaded.
pblock* ConfFile::pblockOf(size_t index) {
    Line& l = lines_[index];
    if (!l.pb) {
        l.pb = INTpblock_create(7);
        fill(l);
    }
    return l.pb;
}

long ConfFile::indexOf(const pblock* pb) const {
    // Lines without a block hold a null pb, so a null argument would otherwise match the first of
    // them.
    if (!pb) return -1;
    for (size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].pb == pb) return static_cast<long>(i);
    return -1;
}

std::string writtenForm(const std::string& line, const kxcore::ParamSpan& p) {
    std::string raw = line.substr(p.rawBegin, p.rawEnd - p.rawBegin);
    // Quoted text already carries its escapes; escaping it again would double every backslash.
    if (p.quoted) return raw;
    return writtenNew(raw);
}

// Escapes a plain value for use between double quotes: a"b\c becomes a\"b\\c.
std::string writtenNew(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// Values must already be in written form, since they go between the quotes as they are.
std::string directiveText(const std::string& cls, const Written& params, const std::string& lineEnd) {
    std::string t = cls;
    for (const auto& [name, w] : params) t += " " + name + "=\"" + w + "\"";
    return t + lineEnd;
}

std::string lineEndOf(const std::string& text) {
    // CR LF is tested first, as its last character would also pass the LF test.
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0) return "\r\n";
    if (!text.empty() && text.back() == '\n') return "\n";
    return "";
}

void refuseBadValue(const char* text) {
    if (text && std::strpbrk(text, "\"\r\n"))
        report_error(3, "Invalid value", "A configuration value may not contain a double quote or a line break.");
}

// Stricter than refuseBadValue because directiveText writes names without quotes, where a blank or
// "=" would end the name.
void refuseBadName(const char* text) {
    if (text && std::strpbrk(text, " \t=\"\r\n"))
        report_error(3, "Invalid value", "A configuration value may not contain a double quote or a line break.");
}

}  // namespace adm::conf
