// confedit.h - the line model behind the obj.conf and init.conf editors.
//
// A file is held as its lines, each with its own bytes; an edit rewrites only
// the lines it touches and writes the whole file through at once. Every
// directive line that has been handed out carries one pblock for the rest of
// the process, which keeps naming that line across later edits.
#ifndef WEBCORE_ADMIN_CONFEDIT_H
#define WEBCORE_ADMIN_CONFEDIT_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/confline.h"
#include "kxapi.h"

namespace adm::conf {

enum class Kind { Other, Open, Close, Directive };

struct Line {
    std::string text;  // the line's bytes with its line end (the last line may lack one)
    Kind kind = Kind::Other;
    int objType = 0;       // Open: 1 for name=, 2 for ppath=
    std::string objName;   // Open: the attribute's value
    std::string cls;       // Directive: the class word ("Init" in init.conf)
    size_t paramsAt = 0;   // Directive: where the parameters begin
    std::vector<kxcore::ParamSpan> params;  // Directive: offsets relative to text
    pblock* pb = nullptr;  // handed out for this line, or none yet

    const kxcore::ParamSpan* find(const char* name) const;
};

// A parameter as it is to be written: its name and the text between the quotes.
using Written = std::vector<std::pair<std::string, std::string>>;

class ConfFile {
public:
    ConfFile(std::string path, bool objectGrammar);

    const std::string& path() const { return path_; }
    std::vector<Line>& lines() { return lines_; }

    // Reloads when the file changed on disk since it was last read or written
    // (pblocks of the old lines then name no line any more).
    void refresh();
    // Writes the lines through atomically; a failure ends the request with
    // report_error(2, path, <system error text>).
    void save();

    // Sets a line's text and reads it again.
    void setText(size_t index, std::string text);
    // Inserts a new line before index (lines().size() appends); the line
    // before it gets a line feed first when it lacks one.
    void insert(size_t index, std::string text);
    void erase(size_t index);
    // The line's pblock, made on first use and refilled on later changes.
    pblock* pblockOf(size_t index);
    // Index of the line that pb names, or -1.
    long indexOf(const pblock* pb) const;

private:
    void load();
    // Notes the file's identity, size and time as it is now.
    void remember();
    void classify(Line& line) const;
    void fill(Line& line) const;

    std::string path_;
    bool object_;
    std::vector<Line> lines_;
    bool haveSig_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    off_t size_ = 0;
    long long mtimeNs_ = -1;
};

// The written form of a value read from a line: a quoted value's text as it
// stands, a bare one with '\' and '"' escaped.
std::string writtenForm(const std::string& line, const kxcore::ParamSpan& p);
// The written form of a value a call brings ('\' escaped); the caller has
// already refused '"', CR and LF.
std::string writtenNew(const std::string& value);
// "<cls> name=\"w\" ..." with one blank between and the given line end.
std::string directiveText(const std::string& cls, const Written& params, const std::string& lineEnd);
// The line end of a line: "\n", "\r\n" or "".
std::string lineEndOf(const std::string& text);

// Ends the request with the "Invalid value" input error when text holds '"',
// CR or LF; NULL passes.
void refuseBadValue(const char* text);
// The same for a parameter or class name, which may not hold a blank or '='
// either.
void refuseBadName(const char* text);

}  // namespace adm::conf

#endif
