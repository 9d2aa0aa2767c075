/*
 * fileparser.h - the line buffer of the key=value configuration pages.
 *
 * A FileParser holds one file as lines, each with its line feed, and a
 * cursor; the pages read, delete, replace and insert lines and write the
 * buffer back whole. A StringParser splits one line into name and value.
 */
#ifndef FILEPARSER_H
#define FILEPARSER_H

#include <string>
#include <vector>

#include "kxexport.h"

class KX_EXPORT FileParser {
public:
    FileParser();

    /* 0 when the file can be used: "r" needs read access, "r+" read and
     * write access to an existing file. The path is kept either way, and
     * writeFile writes to it. Non-zero otherwise. */
    int openFile(const char* path, const char* mode);
    /* 0: comment lines are returned by getNextLineFromBuf like any other;
     * non-zero: getNextLineFromBuf passes over them. They stay in the buffer
     * and are written back in either case. */
    void skipComments(int skip);
    /* Loads the kept path into the buffer (replacing what it held); a last
     * line without a line feed gets one; the cursor goes back to line 0.
     * 0, or -1 when the file cannot be read (the buffer is then empty). */
    int readFile();
    /* The comment character: '#'. */
    char getCommentChar() const;
    /* The next getNextLineFromBuf returns line n (0 the first). */
    void resetIndex(int n);
    /* The next line with its line feed, NULL after the last. The text is a
     * copy, valid until the next call; the buffer is not changed. */
    char* getNextLineFromBuf();
    /* Removes count lines from the line last returned on; the next
     * getNextLineFromBuf returns the line after them. 0, or -1 when no line
     * has been returned since the last change of the cursor. */
    int deleteLines(int count);
    /* The line last returned becomes text (a line feed added when lacking).
     * 0, or -1 when there is no such line. */
    int replaceCurrentLine(const char* text);
    /* Inserts count lines (each given a line feed when lacking). position 1:
     * at the end of the buffer; 3: after the line last returned (the start
     * before any line was returned, the end once all were), the cursor then
     * standing after the inserted lines. 0, or -1 for another position. */
    int insertLines(char** lines, int count, int position);
    /* The first line that holds find (as a substring, active or commented)
     * becomes line; when none holds it, line is appended. 0. */
    int replaceLine(const char* find, const char* line);
    /* A line equal to line is replaced by it; otherwise line is appended. 0. */
    int replaceLine(const char* line);
    /* Replaces the kept path's content by the buffer atomically (temporary
     * file in its directory, fsync, mode and owner kept, rename; 0644 for a
     * new file). 0, or non-zero with the file as it was. */
    int writeFile();

private:
    std::string path_;
    std::vector<std::string> lines_;
    size_t cursor_ = 0;   // the line the next getNextLineFromBuf returns
    long last_ = -1;      // the line last returned, or -1
    bool skip_ = false;
    std::string current_;
};

class KX_EXPORT StringParser {
public:
    StringParser();
    /* The separator of name and value. */
    void setSeperator(char c);
    /* The same with the first character of text. */
    void setSeperator(const char* text);
    /* The text to split (copied). */
    void setString(const char* text);
    /* Splits at the first separator. Name and value lose the blanks and tabs
     * around the separator and the line end (CR, LF); they are malloc'ed
     * strings the caller owns. Returns the name; NULL with both out-values
     * NULL when the text holds no separator. */
    char* getNVPair(char** name, char** value);

private:
    char sep_;
    std::string text_;
};

#endif /* FILEPARSER_H */
