// confmerge: prints the target configuration file with its library lines replaced by
// the first library line of the source file.
//
//   confmerge <source> <target>
//
// Library lines begin with "KX-search-engine-lib" or "KX-loader-lib". Only the first
// library line of the source is saved, of whichever kind comes first; target lines of
// that kind are replaced by it, target lines of the other kind are dropped, every other
// line is copied byte for byte. Exit status 0 after the copy; -1 (255) with no message
// for a missing argument, a file that cannot be opened or read, or a failed write.
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kSearchPrefix[] = "KX-search-engine-lib";
const char kLoaderPrefix[] = "KX-loader-lib";

enum class LineKind { Other, Search, Loader };

bool beginsWith(const char* line, size_t len, const char* prefix, size_t prefixLen) {
    return len >= prefixLen && std::memcmp(line, prefix, prefixLen) == 0;
}

// Which kind of line this is; the compare is bounded, so NUL bytes are plain data.
LineKind kindOf(const char* line, size_t len) {
    if (beginsWith(line, len, kSearchPrefix, sizeof kSearchPrefix - 1)) return LineKind::Search;
    if (beginsWith(line, len, kLoaderPrefix, sizeof kLoaderPrefix - 1)) return LineKind::Loader;
    return LineKind::Other;
}

// Whole lines of a file, newline included, whatever their length or content.
class LineReader {
public:
    explicit LineReader(const char* path) : file_(std::fopen(path, "r")) {}
    ~LineReader() {
        std::free(line_);
        if (file_) std::fclose(file_);
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool opened() const { return file_ != nullptr; }
    // Reads the next line; false at the end of the file or on a read error.
    bool next() {
        length_ = ::getline(&line_, &capacity_, file_);
        return length_ >= 0;
    }
    bool failed() const { return std::ferror(file_) != 0; }
    const char* line() const { return line_; }
    size_t length() const { return static_cast<size_t>(length_); }

private:
    FILE* file_;
    char* line_ = nullptr;
    size_t capacity_ = 0;
    ssize_t length_ = -1;
};

// The source's first library line, always ending in a newline.
struct SavedLine {
    LineKind kind = LineKind::Other;
    std::string text;
};

// Finds the first library line of the source. False when it cannot be opened or read.
bool readSavedLine(const char* path, SavedLine& saved) {
    LineReader in(path);
    if (!in.opened()) return false;
    while (in.next()) {
        LineKind kind = kindOf(in.line(), in.length());
        if (kind == LineKind::Other) continue;
        saved.kind = kind;
        saved.text.assign(in.line(), in.length());
        // A last line without its newline would otherwise run into the next target line.
        if (saved.text.back() != '\n') saved.text.push_back('\n');
        return true;
    }
    return !in.failed();
}

bool writeOut(const char* data, size_t len) { return std::fwrite(data, 1, len, stdout) == len; }

// Copies the target to standard output with its library lines replaced or dropped.
// False when the target cannot be opened or read, or the output cannot be written.
bool copyTarget(const char* path, const SavedLine& saved) {
    LineReader in(path);
    if (!in.opened()) return false;
    while (in.next()) {
        LineKind kind = kindOf(in.line(), in.length());
        bool ok = true;
        if (kind == LineKind::Other) {
            ok = writeOut(in.line(), in.length());
        } else if (kind == saved.kind) {
            ok = writeOut(saved.text.data(), saved.text.size());
        }
        if (!ok) return false;
    }
    return !in.failed();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return -1;
    SavedLine saved;
    if (!readSavedLine(argv[1], saved)) return -1;
    if (!copyTarget(argv[2], saved)) return -1;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return -1;
    return 0;
}
