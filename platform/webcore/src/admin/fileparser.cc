// The line buffer of the key=value pages and its line splitter.
#include "fileparser.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "admin/atomic_file.h"

namespace {

// Keeps a text file in memory as a vector of lines and edits it there; the disk changes only when
// writeFile joins the lines and passes them to atomicReplace. openFile just records and checks the
// path, so readFile has to follow before there are lines to walk. getNextLineFromBuf advances a
// cursor and marks the line it returned, and the delete, replace and insert calls work from that
// mark or cursor. StringParser is independent of the buffer and splits one string at its first
// separator.
std::string withLf(const char* text) {
    std::string s = text ? text : "";
    if (s.empty() || s.back() != '\n') s += '\n';
    return s;
}

bool isRegularFile(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

FileParser::FileParser() = default;

// No descriptor stays open: the path is stored for readFile and writeFile and then tested. It is
// stored before the mode is looked at, so it stays set even when the result is -1. Only "r" and
// "r+" can succeed, and both need an existing regular file.
int FileParser::openFile(const char* path, const char* mode) {
    if (!path) return -1;
    path_ = path;
    if (!mode) return -1;
    if (std::strcmp(mode, "r") == 0) return isRegularFile(path) && ::access(path, R_OK) == 0 ? 0 : -1;
    if (std::strcmp(mode, "r+") == 0)
        return isRegularFile(path) && ::access(path, R_OK | W_OK) == 0 ? 0 : -1;
    return -1;
}

void FileParser::skipComments(int skip) { skip_ = skip != 0; }

int FileParser::readFile() {
    // Buffer, cursor and mark are reset before the read, so a failed read leaves no lines of an
    // earlier file behind.
    lines_.clear();
    cursor_ = 0;
    last_ = -1;
    auto content = adm::readWhole(path_);
    if (!content) return -1;
    size_t pos = 0;
    while (pos < content->size()) {
        size_t nl = content->find('\n', pos);
        if (nl == std::string::npos) {
            // The file ended without a newline. One is added so that joining the lines later
            // cannot run two together: "a=1\nb=2" is held as "a=1\n" and "b=2\n".
            lines_.push_back(content->substr(pos) + "\n");
            break;
        }
        lines_.push_back(content->substr(pos, nl + 1 - pos));
        pos = nl + 1;
    }
    return 0;
}

char FileParser::getCommentChar() const { return '#'; }

void FileParser::resetIndex(int n) {
    // Clamped to the range 0 to the line count. With 5 lines, an n of 9 gives 5, and the next read
    // returns null.
    cursor_ = n < 0 ? 0 : std::min(static_cast<size_t>(n), lines_.size());
    // No line is current after a jump, so deleteLines and replaceCurrentLine fail until another
    // line has been read.
    last_ = -1;
}

// The pointer leads into current_, a copy of the line: writing through it does not change the
// buffer, and the next line returned overwrites it. At the end of the buffer the result is null
// and the previously returned line stays current.
char* FileParser::getNextLineFromBuf() {
    while (cursor_ < lines_.size()) {
        size_t i = cursor_++;
        if (skip_) {
            // Only the first character that is not a blank decides, so "  # x" is skipped while
            // "a=1 # x" is returned. Empty lines are returned as well.
            size_t b = lines_[i].find_first_not_of(" \t");
            if (b != std::string::npos && lines_[i][b] == getCommentChar()) continue;
        }
        last_ = static_cast<long>(i);
        current_ = lines_[i];
        return &current_[0];
    }
    return nullptr;
}

int FileParser::deleteLines(int count) {
    if (last_ < 0 || count <= 0) return -1;
    size_t from = static_cast<size_t>(last_);
    // The count includes the current line itself and is cut off at the end of the buffer.
    size_t to = std::min(lines_.size(), from + static_cast<size_t>(count));
    lines_.erase(lines_.begin() + static_cast<long>(from), lines_.begin() + static_cast<long>(to));
    cursor_ = from;
    last_ = -1;
    return 0;
}

int FileParser::replaceCurrentLine(const char* text) {
    if (last_ < 0 || static_cast<size_t>(last_) >= lines_.size()) return -1;
    lines_[static_cast<size_t>(last_)] = withLf(text);
    return 0;
}

int FileParser::insertLines(char** lines, int count, int position) {
    if (count < 0 || (count > 0 && !lines)) return -1;
    if (position != 1 && position != 3) return -1;
    std::vector<std::string> add;
    for (int i = 0; i < count; ++i) add.push_back(withLf(lines[i]));
    // Position 1 appends at the end, position 3 inserts at the cursor, where the next read would
    // start.
    size_t at = position == 1 ? lines_.size() : cursor_;
    lines_.insert(lines_.begin() + static_cast<long>(at), add.begin(), add.end());
    if (position == 3) {
        // The cursor moves past the new lines so that the walk does not return them, and the last
        // of them becomes current. Three lines inserted at cursor 2 take indexes 2 to 4, leaving
        // the cursor at 5 and last_ at 4.
        cursor_ = at + add.size();
        last_ = add.empty() ? last_ : static_cast<long>(cursor_) - 1;
    } else if (cursor_ > at) {
        cursor_ += add.size();
    }
    return 0;
}

// Searches from the first line, whatever the cursor says, and replaces the first line that
// contains find anywhere in it, comment lines included. Without a match, or with a null find, the
// line is appended.
int FileParser::replaceLine(const char* find, const char* line) {
    std::string l = withLf(line);
    if (find) {
        for (auto& existing : lines_) {
            if (existing.find(find) != std::string::npos) {
                existing = l;
                return 0;
            }
        }
    }
    lines_.push_back(l);
    return 0;
}

int FileParser::replaceLine(const char* line) {
    std::string l = withLf(line);
    for (auto& existing : lines_) {
        // Whole lines are compared, newline included, so adding the same line twice leaves a
        // single copy.
        if (existing == l) {
            existing = l;
            return 0;
        }
    }
    lines_.push_back(l);
    return 0;
}

int FileParser::writeFile() {
    if (path_.empty()) return -1;
    std::string content;
    for (const auto& l : lines_) content += l;
    return adm::atomicReplace(path_, content) ? 0 : -1;
}

StringParser::StringParser() : sep_('=') {}

void StringParser::setSeperator(char c) { sep_ = c; }

void StringParser::setSeperator(const char* text) {
    if (text && *text) sep_ = *text;
}

void StringParser::setString(const char* text) { text_ = text ? text : ""; }

// The caller owns the strings put in name and value and must free them. The return value is the
// same pointer as *name, not a third copy, so it is null when name is null, even if a value was
// found.
char* StringParser::getNVPair(char** name, char** value) {
    if (name) *name = nullptr;
    if (value) *value = nullptr;
    size_t at = text_.find(sep_);
    if (at == std::string::npos) return nullptr;
    // Line ends go from both parts, but only the name loses its trailing blanks. " a = b=c \n"
    // gives the name "a" and the value "b=c " with its last blank, since only the first separator
    // splits.
    auto strip = [](std::string s, bool front, bool back) {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        if (back)
            while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
        if (front) {
            size_t b = s.find_first_not_of(" \t");
            s.erase(0, b == std::string::npos ? s.size() : b);
        }
        return s;
    };
    std::string n = strip(text_.substr(0, at), true, true);
    std::string v = strip(text_.substr(at + 1), true, false);
    char* nc = strdup(n.c_str());
    char* vc = strdup(v.c_str());
    if (name) *name = nc;
    if (value) *value = vc;
    if (!name) std::free(nc);
    if (!value) std::free(vc);
    return name ? nc : nullptr;
}
