// FileParser and StringParser: a file read into lines, a run of edits taken
// from the input applied both to the parser and to a model of its contract,
// then written back and read again; every line handed out is the model's,
// and StringParser splits each line as documented.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fileparser.h"
#include "fuzz_check.h"
#include "fuzz_files.h"

namespace {

// Drives FileParser with up to fifteen edits and repeats each on Model, a plain vector of lines
// with a cursor. Each edit compares the return code or the line handed out, and the written file
// is compared with the model at the end. Model lines end in a line feed, which withLf() supplies,
// so the expected file is simply their concatenation. Lines that are read also go through
// checkSplit(), which works out the expected name and value by itself.
std::string withLf(std::string s) {
    if (s.empty() || s.back() != '\n') s += '\n';
    return s;
}

// Blanks before the # are allowed; a line that is empty or holds only spaces and tabs is not a
// comment.
bool isComment(const std::string& l) {
    size_t b = l.find_first_not_of(" \t");
    return b != std::string::npos && l[b] == '#';
}

struct Model {
    std::vector<std::string> lines;
    size_t cursor = 0;
    // Index of the line handed out last, which delete and replace act on; -1 means there is none
    // and both must fail.
    long last = -1;
    bool skip = false;
    // Skipped comments still move the cursor. At the end last keeps its value, so an edit after a
    // null result still applies to the line read before it.
    const std::string* next() {
        while (cursor < lines.size()) {
            size_t i = cursor++;
            if (skip && isComment(lines[i])) continue;
            last = static_cast<long>(i);
            return &lines[i];
        }
        return nullptr;
    }
};

void checkSplit(const std::string& line, char sep) {
    StringParser sp;
    sp.setSeperator(sep);
    sp.setString(line.c_str());
    char* name = nullptr;
    char* value = nullptr;
    char* r = sp.getNVPair(&name, &value);
    // Going through c_str() cuts the line at its first NUL, which is all that setString() was
    // given.
    std::string text = line.c_str();
    size_t at = text.find(sep);
    if (at == std::string::npos) {
        KX_FUZZ_CHECK(r == nullptr && name == nullptr && value == nullptr);
        return;
    }
    // Line ends are always dropped, blanks in front or behind only on request. The name loses
    // both, the value keeps its trailing blanks: "key = value \n" split at '=' gives "key" and
    // "value ".
    auto cut = [](std::string s, bool front, bool back) {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        while (back && !s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
        size_t b = s.find_first_not_of(" \t");
        if (front) s.erase(0, b == std::string::npos ? s.size() : b);
        return s;
    };
    KX_FUZZ_CHECK(r == name && name && value);
    KX_FUZZ_CHECK(cut(text.substr(0, at), true, true) == name);
    KX_FUZZ_CHECK(cut(text.substr(at + 1), true, false) == value);
    // Both strings belong to the caller once getNVPair() has returned them.
    std::free(name);
    std::free(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kxfuzz::Input in(data, size);
    size_t ops = in.byte() % 16;
    std::vector<uint8_t> opBytes;
    // Three bytes per edit, taken before rest() so that the file text is what follows them.
    for (size_t i = 0; i < ops * 3; ++i) opBytes.push_back(in.byte());
    std::string text = in.rest();
    std::string path = kxfuzz::writeScratch("kv.conf", text);

    FileParser fp;
    KX_FUZZ_CHECK(fp.openFile(path.c_str(), "r+") == 0);
    KX_FUZZ_CHECK(fp.readFile() == 0);
    Model m;
    // Splits after each line feed and completes an unfinished last line: "a\nb" becomes "a\n" and
    // "b\n".
    for (size_t pos = 0; pos < text.size();) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        m.lines.push_back(withLf(text.substr(pos, end - pos)));
        pos = end;
    }
    std::vector<std::string> pieces;  // replacement texts taken from the file's own lines
    for (const auto& l : m.lines) pieces.push_back(l.substr(0, l.size() / 2));
    // Keeps the list from being empty for an empty file, as the edits take indexes modulo its
    // size.
    pieces.push_back("key = value");

    for (size_t i = 0; i < ops; ++i) {
        uint8_t op = opBytes[i * 3], a = opBytes[i * 3 + 1], b = opBytes[i * 3 + 2];
        const std::string& piece = pieces[a % pieces.size()];
        switch (op % 8) {
            case 0:
                fp.skipComments(a & 1);
                m.skip = a & 1;
                break;
            case 1:
                fp.resetIndex(a % 8);
                // An index past the end is clamped: 7 on a file of three lines leaves the cursor
                // at 3, where the next read gives null.
                m.cursor = std::min<size_t>(a % 8, m.lines.size());
                m.last = -1;
                break;
            case 2: {
                char* got = fp.getNextLineFromBuf();
                const std::string* want = m.next();
                KX_FUZZ_CHECK((got == nullptr) == (want == nullptr));
                if (got) KX_FUZZ_CHECK(std::strcmp(want->c_str(), got) == 0);
                if (got) checkSplit(got, b % 2 ? '=' : ' ');
                break;
            }
            case 3: {
                int rc = fp.deleteLines(b % 4);
                bool ok = m.last >= 0 && b % 4 > 0;
                KX_FUZZ_CHECK(rc == (ok ? 0 : -1));
                if (ok) {
                    size_t from = static_cast<size_t>(m.last);
                    // The run stops at the end of the file: with five lines, deleting three from
                    // index 4 removes one.
                    size_t to = std::min(m.lines.size(), from + b % 4);
                    m.lines.erase(m.lines.begin() + static_cast<long>(from), m.lines.begin() + static_cast<long>(to));
                    // Reading goes on with the line that moved up into the gap. There is no
                    // current line until then, so a second delete straight away must return -1.
                    m.cursor = from;
                    m.last = -1;
                }
                break;
            }
            case 4: {
                int rc = fp.replaceCurrentLine(piece.c_str());
                bool ok = m.last >= 0 && static_cast<size_t>(m.last) < m.lines.size();
                KX_FUZZ_CHECK(rc == (ok ? 0 : -1));
                if (ok) m.lines[static_cast<size_t>(m.last)] = withLf(piece.c_str());
                break;
            }
            case 5: {
                // Copies, because insertLines() takes pointers to writable characters.
                std::string l1 = piece, l2 = pieces[b % pieces.size()];
                char* add[] = {&l1[0], &l2[0]};
                int count = b % 3, where = a % 2 ? 1 : 3;
                KX_FUZZ_CHECK(fp.insertLines(add, count, where) == 0);
                std::vector<std::string> ins;
                for (int k = 0; k < count; ++k) ins.push_back(withLf(std::string(add[k]).c_str()));
                // Position 1 appends at the end, position 3 inserts at the cursor.
                size_t at = where == 1 ? m.lines.size() : m.cursor;
                m.lines.insert(m.lines.begin() + static_cast<long>(at), ins.begin(), ins.end());
                if (where == 3) {
                    // The cursor moves past the new lines and the last of them becomes current:
                    // two lines inserted at cursor 2 give cursor 4 and last 3. Inserting none
                    // leaves last alone.
                    m.cursor = at + ins.size();
                    if (!ins.empty()) m.last = static_cast<long>(m.cursor) - 1;
                } else if (m.cursor > at) {
                    m.cursor += ins.size();
                }
                break;
            }
            case 6: {
                std::string find = pieces[b % pieces.size()].substr(0, 3).c_str();
                KX_FUZZ_CHECK(fp.replaceLine(find.c_str(), piece.c_str()) == 0);
                std::string l = withLf(piece.c_str());
                bool done = false;
                // Only the first line containing the text is replaced; without a match the new
                // line is appended. Neither cursor nor last changes.
                for (auto& e : m.lines)
                    if (e.find(find) != std::string::npos) {
                        e = l;
                        done = true;
                        break;
                    }
                if (!done) m.lines.push_back(l);
                break;
            }
            default: {
                // This overload replaces nothing: the line is appended unless an identical one is
                // already there.
                KX_FUZZ_CHECK(fp.replaceLine(piece.c_str()) == 0);
                std::string l = withLf(piece.c_str());
                bool found = false;
                for (const auto& e : m.lines) found = found || e == l;
                if (!found) m.lines.push_back(l);
                break;
            }
        }
    }
    KX_FUZZ_CHECK(fp.writeFile() == 0);
    std::string want;
    for (const auto& l : m.lines) want += l;
    KX_FUZZ_CHECK(kxfuzz::readScratch(path) == want);
    return 0;
}
